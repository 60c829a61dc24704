#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace korvel::interactive::worker::directory {

// The directory that the text names: "~" and "~/…" from the home directory, anything else from
// the current one. Not normalised.
core::Result<std::filesystem::path> resolve(std::string_view text,
                                            const std::filesystem::path& current,
                                            const std::optional<std::filesystem::path>& home);

}  // namespace korvel::interactive::worker::directory
