#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

// The private, fresh user-data folder of one launched browser, and the sweep of the folders that
// crashed or killed programs left behind.
namespace browser::profile {

// Profiles unused for longer than this are swept by later launches.
inline constexpr std::chrono::seconds max_age{604'800};

// The folder that holds the profiles of all launches, or none when none can be determined.
std::optional<std::filesystem::path> root(const std::filesystem::path& executable);

// Deletes the profile folders in `root` last used more than `max_age` before `now`. Symbolic
// links and plain files are left alone.
void sweep(const std::filesystem::path& root, std::filesystem::file_time_type now);

class Profile {
  public:
    // Sweeps `root`, then creates a new profile folder in it and marks it used.
    static std::expected<Profile, std::error_code> create(const std::filesystem::path& root);

    const std::filesystem::path& path() const { return path_; }

    // Marks the profile used now; errors are ignored.
    void touch() const;
    // Deletes the folder, retrying for about a second; a folder that stays is left for a sweep.
    void remove() const;

  private:
    explicit Profile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace browser::profile
