/*
 * Opens files for reading and wraps them as a Reader. open_within refuses links anywhere on a
 * path, by one openat2 call or else by Folder::open followed by open_in; both ways end in adopt,
 * which accepts regular files only.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.hpp"

// Opening files for reading relative to folders reached without following links.
namespace platform::file_io {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

// Owns `fd` from the call on and closes it unless a Reader takes it. Anything but a regular file
// gives an empty optional, not an error.
std::expected<std::optional<Reader>, std::error_code> Reader::adopt(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::optional<Reader>();
    }
    // O_NONBLOCK stays: it does not change how a regular file reads.
    return std::optional<Reader>(
        Reader(fd, static_cast<std::uint64_t>(st.st_size), st.st_uid == ::geteuid()));
}

std::expected<std::optional<Reader>, std::error_code> Reader::open_in(
    const Folder& folder, const std::filesystem::path& name) {
    if (name.native().find('\0') != std::string::npos || name.empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    int fd = ::openat(folder.fd_, name.c_str(),
                      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(last_error());
    return adopt(fd);
}

std::expected<std::optional<Reader>, std::error_code> Reader::open_within(
    const std::filesystem::path& path) {
    auto name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // One call where the kernel offers it: no link is followed anywhere on the path.
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return adopt(static_cast<int>(fd));
    // These codes can mean that openat2 is missing, blocked or does not know the arguments, so the
    // walk below is tried. Others, such as ELOOP or ENOENT, are real answers.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
        return std::unexpected(last_error());
    // For `dir/a.txt` this opens `dir`, then `a.txt` in it; a bare `a.txt` starts from `.`.
    auto folder = Folder::open(path.has_parent_path() ? path.parent_path() : ".");
    if (!folder) return std::unexpected(folder.error());
    return open_in(*folder, name);
}

}  // namespace platform::file_io
