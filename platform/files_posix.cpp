/*
 * Wraps the POSIX calls that create folders and files with their mode set in the creating call
 * itself, and that check a path's type, owner and permission bits.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

namespace {

mode_t bits(std::filesystem::perms mode) {
    return static_cast<mode_t>(mode & std::filesystem::perms::mask);
}

}  // namespace

std::optional<FolderFailure> create_directories(const std::filesystem::path& folder,
                                                std::filesystem::perms mode) {
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
    auto parent = folder.parent_path();
    // The root is its own parent, so without the second test the recursion would not end there; a
    // relative `a/b` ends at the empty path.
    if (!parent.empty() && parent != folder) {
        if (auto failed = create_directories(parent, mode)) return failed;
    }
    if (::mkdir(folder.c_str(), bits(mode)) == 0) return std::nullopt;
    // Saved first, as the check below may change errno.
    int error = errno;
    // Another process may have made it meanwhile; for `a/b/` the call for the parent `a/b` already
    // did.
    if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return FolderFailure{folder, {error, std::generic_category()}};
}

std::expected<bool, std::error_code> create_exclusive(const std::filesystem::path& file,
                                                      std::filesystem::perms mode) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // O_EXCL also reports a dangling link as existing.
        if (errno == EEXIST) return false;
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    return true;
}

bool executable(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

bool private_to_user(const std::filesystem::path& path) {
    struct stat info {};
    // On Linux a symbolic link's own mode is 0777, so a link gives false.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform::files
