/*
 * Takes advisory locks in two ways: flock on a whole file for LockFile, and open-file-description
 * locks on single bytes for ByteLocks. Both belong to the open file, so a move carries them along
 * with the descriptor. Since a path can come to name another file before the lock is obtained,
 * is_at and is_in let the holder compare the locked file with the one now there.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_lock.hpp"

namespace platform::file_lock {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

// O_CLOEXEC matters for the lock too: a program started by exec would otherwise keep the file open
// and the lock held. `mode` is reduced by the umask.
std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path,
                                                        std::filesystem::perms mode) {
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode) & 07777);
    if (fd < 0) return std::unexpected(last_error());
    return LockFile(fd);
}

std::expected<LockFile, own_folder::Refusal> LockFile::open_in(const own_folder::Folder& folder,
                                                               std::string_view name) {
    auto fd = folder.open_file(name, O_WRONLY | O_CREAT);
    if (!fd) return std::unexpected(std::move(fd).error());
    return LockFile(*fd);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closing the old descriptor lets go of the lock it held.
LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

// A signal can interrupt the wait with EINTR, which starts it again.
std::expected<void, std::error_code> LockFile::lock() {
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

std::expected<bool, std::error_code> LockFile::try_lock() {
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// Inode numbers are unique only within a device, so both are compared; the open descriptor keeps
// its inode from being reused. Links at `path` are followed. A missing path is an answer, false,
// while other stat failures are errors.
std::expected<bool, std::error_code> LockFile::is_at(const std::filesystem::path& path) const {
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) return std::unexpected(last_error());
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(last_error());
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::expected<bool, std::error_code> LockFile::is_in(const own_folder::Folder& folder,
                                                     std::string_view name) const {
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) return std::unexpected(last_error());
    auto named = folder.entry(name);
    if (!named) return std::unexpected(named.error());
    return *named == own_folder::Identity{static_cast<std::uint64_t>(opened.st_dev),
                                          static_cast<std::uint64_t>(opened.st_ino)};
}

// Does not take the lock itself. pwrite with its own offsets ignores the file position, so a
// second call starts at 0 again; if 4 of 10 bytes are taken, the other 6 go to offset 4.
std::expected<void, std::error_code> LockFile::replace(std::string_view text) {
    if (::ftruncate(fd_, 0) != 0) return std::unexpected(last_error());
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::pwrite(fd_, text.data() + written, text.size() - written,
                          static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// Open-file-description locks on one byte: owned by the open, not by the process.
struct flock byte_lock(short type, std::uint64_t byte) {
    // Zeroing also sets l_pid to 0, which the F_OFD commands require.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(byte);
    // Covers just `byte`; a length of 0 would reach to the end of the file. The byte may lie past
    // the end, so an empty file works.
    range.l_len = 1;
    return range;
}

}  // namespace

// F_WRLCK needs a descriptor open for writing.
std::expected<ByteLocks, std::error_code> ByteLocks::open(const std::filesystem::path& path,
                                                          std::filesystem::perms mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode) & 07777);
    if (fd < 0) return std::unexpected(last_error());
    return ByteLocks(fd);
}

std::expected<ByteLocks, own_folder::Refusal> ByteLocks::open_in(const own_folder::Folder& folder,
                                                                 std::string_view name) {
    auto fd = folder.open_file(name, O_RDWR | O_CREAT);
    if (!fd) return std::unexpected(std::move(fd).error());
    return ByteLocks(*fd);
}

ByteLocks::ByteLocks(ByteLocks&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// A byte this open already holds is granted again, without a count: threads sharing one ByteLocks
// do not exclude each other, and one unlock frees the byte.
std::expected<bool, std::error_code> ByteLocks::try_lock(std::uint64_t byte) {
    auto range = byte_lock(F_WRLCK, byte);
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &range) == 0) return true;
        // POSIX allows either code for a conflicting lock.
        if (errno == EAGAIN || errno == EACCES) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// Freeing a byte that is not held is no error.
void ByteLocks::unlock(std::uint64_t byte) {
    auto range = byte_lock(F_UNLCK, byte);
    while (::fcntl(fd_, F_OFD_SETLK, &range) != 0 && errno == EINTR) {
    }
}

}  // namespace platform::file_lock
