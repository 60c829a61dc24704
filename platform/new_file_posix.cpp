/*
 * Owns one descriptor from its exclusive creation through writing, setting permission bits and
 * syncing to closing. The descriptor is the only state, and -1 marks an object that holds none,
 * after a move or a close. Failures come back as errno values in the generic category, so callers
 * can compare them with std::errc.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/new_file.hpp"

namespace platform::new_file {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path,
                                                        std::filesystem::perms mode) {
    // The system would see a path holding NUL cut there, naming another file.
    if (path.native().find('\0') != std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // With O_EXCL even a dangling link at the name counts as existing. The umask still trims
    // `mode` here: 0666 under a umask of 022 gives 0644.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode) & 07777);
    if (fd < 0) return std::unexpected(last_error());
    return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

NewFile::~NewFile() {
    (void)close();
}

std::expected<std::size_t, std::error_code> NewFile::write(std::string_view data) {
    for (;;) {
        ssize_t written = ::write(fd_, data.data(), data.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> NewFile::set_permissions(std::filesystem::perms mode) {
    if (::fchmod(fd_, static_cast<mode_t>(mode) & 07777) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> NewFile::sync() {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> NewFile::close() {
    if (fd_ < 0) return {};
    // The member becomes -1 before the result is known, so the destructor never closes the same
    // number again after a failure, when it may already belong to another open.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace platform::new_file
