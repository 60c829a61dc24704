#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace instructions::prompt {

// The text of "AGENTS.md" in `directory` exactly as stored, or none when there is no such
// file. A file that cannot be read, is not a regular file, or is not UTF-8 is an error.
core::Result<std::optional<std::string>> load(const std::filesystem::path& directory);

}  // namespace instructions::prompt
