#pragma once

#include <string>
#include <system_error>

namespace korvel::console::prompt {

// Prompts need a terminal on standard input and on standard error.
bool is_interactive();

// The message of a prompt's console failure.
std::string error(const std::error_code& error);

}  // namespace korvel::console::prompt
