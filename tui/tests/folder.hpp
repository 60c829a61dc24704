#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tui::testing {

// A temporary folder, removed with everything in it.
class Folder {
  public:
    Folder()
        : path_(std::filesystem::temp_directory_path() /
                ("korvel-tui-" + std::to_string(std::random_device{}()) +
                 std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes the file, creating its folders.
    std::filesystem::path write(std::string_view name, std::string_view content) const {
        auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(content.data(), content.size());
        return file;
    }

  private:
    std::filesystem::path path_;
};

// The 8-byte PNG signature, then a little data with bytes that text would not hold.
inline std::string png(std::string_view rest = std::string_view("\0\xff\r\n data", 9)) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(rest);
}

}  // namespace tui::testing
