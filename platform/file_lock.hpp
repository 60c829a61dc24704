#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace platform::file_lock {

// An open lock file whose whole-file exclusive lock serialises work across threads and processes.
// Each `open` is its own handle, so two handles conflict even within one process. The lock is
// released when the file is closed (destroyed).
class LockFile {
  public:
    // Opens for writing, created with `mode` when missing, never truncated.
    static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path,
                                                         std::filesystem::perms mode);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Waits as long as another handle holds the lock.
    std::expected<void, std::error_code> lock();
    // True when taken, false when another handle holds it.
    std::expected<bool, std::error_code> try_lock();

  private:
    explicit LockFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform::file_lock
