#pragma once

#include <string_view>

namespace korvel::update {

// The build's own version, the one `--version` prints.
std::string_view installed_version();

}  // namespace korvel::update
