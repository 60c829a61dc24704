#pragma once

#include <functional>
#include <string_view>

#include "core/result.hpp"

namespace korvel::sessions {

// Where a command writes its report lines; a failed write gives the write error's text.
using Output = std::function<core::Result<void>(std::string_view)>;

// Standard output, for a caller that holds its lock for the whole command.
Output standard_output();

}  // namespace korvel::sessions
