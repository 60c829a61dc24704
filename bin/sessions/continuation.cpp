/*
 * Builds the command with the id verbatim: `abc` gives `korvel session abc`.
 */
#include "bin/sessions/continuation.hpp"

#include <fmt/format.h>

namespace korvel::sessions {

std::string continuation(std::string_view id) {
    return fmt::format("korvel session {}", id);
}

}  // namespace korvel::sessions
