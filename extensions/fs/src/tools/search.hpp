#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

// What `fs_glob` and `fs_grep` share.
namespace fs::tools::search {

// Arguments given as an array must hold the pattern and the path (which may be null): fails
// with the reader's invalid-length message for the record of `fields` fields otherwise. The
// record's own reading has already passed.
core::Result<void> check_positional(std::string_view tool, const nlohmann::json& arguments,
                                    std::size_t fields);

// The texts joined by ", ".
std::string joined(std::span<const std::string> texts);

// The entry's path below `start` with "/" between names; empty for `start` itself.
std::string_view relative_to(const std::filesystem::path& start,
                             const std::filesystem::path& entry);

}  // namespace fs::tools::search
