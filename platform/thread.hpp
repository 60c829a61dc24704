#pragma once

#include <string_view>

namespace platform::thread {

// Names the calling thread as debuggers and `ps -L` show it (at most 15 bytes are kept).
void set_name(std::string_view name);

}  // namespace platform::thread
