#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/terminal.hpp"

// What the commands need of the console: which standard streams are terminals, its size, the
// key-by-key and echo-off input modes and a short-waiting key read.
namespace korvel::console {

struct Streams {
    bool input = false;
    bool output = false;
    bool error = false;
};

Streams streams();

// Whether the program runs inside tmux (TMUX set and not empty).
bool in_tmux();

// Columns then rows of the terminal, both at least 1; none without one.
std::optional<platform::terminal::Size> size();

// Escape sequences are understood by every terminal here: nothing to switch on.
inline void enable_sequences() {}

using KeyMode = platform::terminal::KeyMode;
using Echo = platform::terminal::Echo;
using platform::terminal::read_keys;

// Standard input up to and with the first byte that is one of `ends` (or up to its end), read one
// byte at a time, so that what follows stays for the next reader. A line longer than `limit`
// fails with value_too_large; a stopped reader ends the line where it is.
std::expected<std::string, std::error_code> read_line(platform::terminal::Reader& reader,
                                                      std::string_view ends, std::size_t limit);

}  // namespace korvel::console
