#pragma once

#include <optional>

namespace platform::terminal {

enum class Stream { Input, Output, Error };

// Whether the standard stream is attached to a terminal.
bool is_terminal(Stream stream);

struct Size {
    unsigned columns = 0;
    unsigned rows = 0;
};

// The window size of the terminal that the stream is attached to; none without one.
std::optional<Size> size(Stream stream);

// Writes to a pipe or socket whose reader is gone fail with EPIPE instead of ending the process
// (SIGPIPE is ignored; children get the default back when they are started).
void ignore_broken_pipes();

}  // namespace platform::terminal
