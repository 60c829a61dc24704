#pragma once

#include <string_view>

namespace korvel::serve {

// Whether a failure is for want of descriptors, threads or memory, by the system's own words in
// its message: the client is then told to try again instead of that the server failed.
bool short_of_resources(std::string_view message);

}  // namespace korvel::serve
