#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/own_folder.hpp"

namespace platform::file_lock {

// An open lock file whose whole-file exclusive lock serialises work across threads and processes.
// Each `open` is its own handle, so two handles conflict even within one process. The lock is
// released when the file is closed (destroyed).
class LockFile {
  public:
    // Opens for writing, created with `mode` when missing, never truncated.
    static std::expected<LockFile, std::error_code> open(const std::filesystem::path& path,
                                                         std::filesystem::perms mode);
    // As `open`, for the file `name` in an own folder: a link, anything but a regular file and a
    // file of another user's are refused, and nothing is written through a link.
    static std::expected<LockFile, own_folder::Refusal> open_in(const own_folder::Folder& folder,
                                                                std::string_view name);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Waits as long as another handle holds the lock.
    std::expected<void, std::error_code> lock();
    // True when taken, false when another handle holds it.
    std::expected<bool, std::error_code> try_lock();
    // Whether the open file is still the one at `path` (same device and inode): false once the
    // path was removed or now names another file.
    std::expected<bool, std::error_code> is_at(const std::filesystem::path& path) const;
    // As `is_at`, for the entry `name` of the folder, a link not followed.
    std::expected<bool, std::error_code> is_in(const own_folder::Folder& folder,
                                               std::string_view name) const;
    // Replaces the file's contents through this handle.
    std::expected<void, std::error_code> replace(std::string_view text);

  private:
    explicit LockFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// An existing file whose single bytes are locks of their own, taken through one open of the
// file: two opens conflict on a byte, even within one process, and a byte is let go by `unlock`
// or when the open is closed. The file's contents are never read or written, and the locks do
// not touch the locks other code takes on its own opens of the file (as long as their bytes
// differ), so a file that cannot be removed without loss, such as a database, can carry them.
// Closing the open would drop the process's POSIX record locks on the file, so the open is
// kept until the process ends.
class ByteLocks {
  public:
    // Opens the file for reading and writing, created empty with `mode` when missing.
    static std::expected<ByteLocks, std::error_code> open(const std::filesystem::path& path,
                                                          std::filesystem::perms mode);
    // As `open`, for the file `name` in an own folder, with `LockFile::open_in`'s checks.
    static std::expected<ByteLocks, own_folder::Refusal> open_in(const own_folder::Folder& folder,
                                                                 std::string_view name);

    ByteLocks(ByteLocks&& other) noexcept;
    ByteLocks& operator=(ByteLocks&&) = delete;
    ByteLocks(const ByteLocks&) = delete;
    ByteLocks& operator=(const ByteLocks&) = delete;
    // Leaves the open as it is, see above.
    ~ByteLocks() = default;

    // True when taken, false when another open holds it.
    std::expected<bool, std::error_code> try_lock(std::uint64_t byte);
    void unlock(std::uint64_t byte);

  private:
    explicit ByteLocks(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform::file_lock
