#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "bin/update/remote.hpp"
#include "core/result.hpp"

// Downloading, checking and swapping in the published executable.
namespace korvel::update::install {

// How long the downloaded build may take to print its version.
inline constexpr auto version_time_limit = std::chrono::seconds(10);

// The name of the temporary download of a process: ".korvel-update-{pid}".
inline constexpr std::string_view temporary_prefix = ".korvel-update-";

// Removes the temporary download when it goes, whatever became of it.
class Temporary {
  public:
    explicit Temporary(std::filesystem::path path) : path_(std::move(path)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Downloads the asset beside the executable, checks it against the published checksum and by
// running it with "--version" (it must print the published version, as korvel does), and moves
// it over the executable; its version text.
core::Result<std::string> install(const remote::Remote& remote, std::string_view asset,
                                  const remote::Info& published, const std::filesystem::path& exe);

// Moves the new file over the executable in one rename, so that the path always holds the old
// or the new build; a backup left by earlier versions goes first. Fails with
// "cannot replace {}: {}".
core::Result<void> replace(const std::filesystem::path& file, const std::filesystem::path& exe);

// The executable's path with ".old" appended.
std::filesystem::path old(const std::filesystem::path& exe);

// Deletes the temporary downloads in the folder last written at least `age` ago.
void remove_leftovers(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace korvel::update::install
