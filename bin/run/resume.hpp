#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::run {

// Continues a saved session with one prompt in the model it last ran with (or its replacement),
// writing the answer as `run` does in its text format. `mcp_configs` is none when tools are off.
core::Result<void> resume(core::session::Session session, std::string prompt,
                          const std::optional<std::vector<std::filesystem::path>>& mcp_configs);

}  // namespace korvel::run
