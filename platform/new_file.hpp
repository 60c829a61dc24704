#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::new_file {

// A file that did not exist before: created exclusively and without following a final link, so
// that nothing planted at the path can redirect what is written. Closed when destroyed.
class NewFile {
  public:
    // Fails with the error of the creation (file_exists when anything is at the path).
    static std::expected<NewFile, std::error_code> create(const std::filesystem::path& path,
                                                          std::filesystem::perms mode);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Up to data.size() bytes, at least one; the number written. Interrupted writes resume.
    std::expected<std::size_t, std::error_code> write(std::string_view data);
    // Sets the permission bits (the umask does not apply).
    std::expected<void, std::error_code> set_permissions(std::filesystem::perms mode);
    // Flushes the content to the storage device.
    std::expected<void, std::error_code> sync();
    std::expected<void, std::error_code> close();

  private:
    explicit NewFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform::new_file
