#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace claude::scratch {

// A fresh, empty folder under the system's temporary folder, removed with its contents when
// destroyed: the working directory of one short run of Claude Code.
class Folder {
  public:
    static std::expected<Folder, std::error_code> create();

    Folder(Folder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    Folder& operator=(Folder&&) = delete;
    ~Folder();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// `count` characters from [a-z0-9], for names nobody else picks.
std::string random_name(std::size_t count);

}  // namespace claude::scratch
