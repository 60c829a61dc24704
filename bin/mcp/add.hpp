#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

// `korvel mcp add`: the checks of its names and NAME=VALUE pairs.
namespace korvel::mcp::add {

// The server name unchanged: non-empty, without white-space or control characters.
core::Result<std::string> name(std::string_view text);

// NAME=VALUE split at the first "="; the name is checked as a server name is.
core::Result<std::pair<std::string, std::string>> pair(std::string_view text);

}  // namespace korvel::mcp::add
