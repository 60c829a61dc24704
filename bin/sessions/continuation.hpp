#pragma once

#include <string>
#include <string_view>

namespace korvel::sessions {

// The command line that continues the session: "korvel session {id}".
std::string continuation(std::string_view id);

}  // namespace korvel::sessions
