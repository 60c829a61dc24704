#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "providers/claude/src/install/release.hpp"

namespace claude::install::download {

// Downloads the release tarball at `url` (https, or http on the loopback interface), checks its
// size and SHA-512 `integrity` ("sha512-" and Base64), and only then unpacks its executable to
// `destination`, replacing what is there by a rename. Every temporary file goes on failure.
// The reason text on failure.
std::expected<void, std::string> download(std::string_view url,
                                          const std::filesystem::path& destination,
                                          std::string_view integrity, std::uint64_t size,
                                          const Progress& progress, const process::Cancel& cancel);

// Deletes the ".download-" files that an installer that died left in the version folder.
void remove_abandoned(const std::filesystem::path& version_folder);

}  // namespace claude::install::download
