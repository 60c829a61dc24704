#pragma once

namespace platform::terminal {

enum class Stream { Input, Output, Error };

// Whether the standard stream is attached to a terminal.
bool is_terminal(Stream stream);

}  // namespace platform::terminal
