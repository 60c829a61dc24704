#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "extensions/mcp/config.hpp"

namespace korvel::mcp {

// The configuration of the saved servers whose credentials are usable, in the store's order. A
// server whose credential cannot be used is left out with the warning "MCP server `{}`: {}",
// which the caller shows (on standard error, or in the terminal interface while it runs).
core::Result<::mcp::config::Config> saved(std::vector<std::string>& warnings);

}  // namespace korvel::mcp
