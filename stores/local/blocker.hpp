#pragma once

#include <filesystem>
#include <optional>

namespace local {

// What keeps `folder` from being a folder: the folder itself or the nearest existing entry on
// the way to it, when that entry is something other than a folder (links followed). None when
// the way is clear or cannot be looked at.
std::optional<std::filesystem::path> blocker(const std::filesystem::path& folder);

}  // namespace local
