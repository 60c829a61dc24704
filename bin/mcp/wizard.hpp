#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

// `korvel mcp add` without a name: the server chosen and described on the terminal.
namespace korvel::mcp::add {

// Asks one line; the answer is trimmed and never blank.
core::Result<std::string> ask(std::string_view title, std::string_view example);

// Saves the chosen server, then logs in or tests it.
core::Result<void> wizard();

}  // namespace korvel::mcp::add
