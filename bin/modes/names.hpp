#pragma once

#include <string_view>

namespace korvel::modes {

// Mode names compare with ASCII case folding; other bytes must be equal.
bool same_name(std::string_view a, std::string_view b);

}  // namespace korvel::modes
