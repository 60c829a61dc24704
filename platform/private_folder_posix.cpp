#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/private_folder.hpp"

namespace platform::private_folder {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> create(const std::filesystem::path& parent,
                                                             std::string_view prefix) {
    std::string name = (parent / prefix).native() + "XXXXXX";
    // mkdtemp creates the folder exclusively with 0700 (less what the umask takes from the owner)
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_error());
    // a umask that took some of the owner's own rights: give them back, never more
    if (::chmod(name.c_str(), S_IRWXU) != 0) {
        auto error = last_error();
        ::rmdir(name.c_str());
        return std::unexpected(error);
    }
    return std::filesystem::path(std::move(name));
}

std::expected<void, std::error_code> check(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(last_error());
    if (S_ISLNK(status.st_mode))
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (!S_ISDIR(status.st_mode))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return {};
}

}  // namespace platform::private_folder
