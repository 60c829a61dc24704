#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace claude::install::extract {

// Copies the regular entry named `entry` of the gzipped tar file into a new executable file
// `target` (which must not exist), flushed to the disk. The entry's name is only compared, never
// used as a path. The reason text on failure; `target` may then be left behind.
std::expected<void, std::string> entry(const std::filesystem::path& tarball, std::string_view entry,
                                       const std::filesystem::path& target);

}  // namespace claude::install::extract
