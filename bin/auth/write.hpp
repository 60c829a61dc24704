#pragma once

#include <string_view>

namespace korvel::auth {

// Writes and flushes: results to standard output, notices to standard error. A reader that has
// gone away ends the output quietly.
void write_out(std::string_view text);
void write_err(std::string_view text);

}  // namespace korvel::auth
