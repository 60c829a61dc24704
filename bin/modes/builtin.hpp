#pragma once

#include <string_view>

namespace korvel::modes::config {

// The configuration built into the program, read like a user's file; the agent files and then the
// user's korvel.yml are layered on it.
extern const std::string_view builtin_yaml;

}  // namespace korvel::modes::config
