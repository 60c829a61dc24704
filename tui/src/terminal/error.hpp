#pragma once

#include <system_error>

#include "core/result.hpp"

namespace tui::terminal {

// A failed console call as the interface reports it: "the console is unavailable" when there is
// no terminal, else the operating system's message.
core::Error console_error(std::error_code error);

}  // namespace tui::terminal
