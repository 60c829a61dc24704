#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "providers/claude/src/process/process.hpp"

// The per-user cache of Claude Code releases: one folder per version, with the executable, the
// installations' ".lock" and a "last-used" marker.
namespace claude::install::cache {

// A version not used for longer than this is deleted.
inline constexpr auto unused_limit = std::chrono::seconds(2'592'000);

// $XDG_CACHE_HOME/korvel/claude when that is absolute, else $HOME/.cache/korvel/claude.
process::Result<std::filesystem::path> directory();

// Marks the version folder as used now; errors are ignored.
void touch(const std::filesystem::path& version_folder);

// Deletes the version folders other than `keep` that were last used more than 30 days before
// `now`. Symbolic links are left alone, as is everything that cannot be read.
void clean(const std::filesystem::path& cache, std::string_view keep,
           std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace claude::install::cache
