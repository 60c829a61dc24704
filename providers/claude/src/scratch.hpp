#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace claude::scratch {

// A fresh, empty folder under the system's temporary folder, removed with its contents when
// destroyed: the working directory of one short run of Claude Code, which reads the settings
// of the folder it works in. Another local user must not be able to plant any there: the folder
// is private from the moment it exists, and its owner and mode are checked before use.
class Folder {
  public:
    // `made`, when given, is shown the folder as soon as it exists, before anything else is done.
    static std::expected<Folder, std::error_code> create(
        const std::function<void(const std::filesystem::path&)>& made = nullptr);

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
