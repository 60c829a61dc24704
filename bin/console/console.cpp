/*
 * Answers which standard streams are terminals, whether tmux is around and how large the terminal
 * is, and reads a line of input byte by byte.
 */
#include "bin/console/console.hpp"

#include <cstdlib>

namespace korvel::console {

Streams streams() {
    using platform::terminal::is_terminal;
    using platform::terminal::Stream;
    return {is_terminal(Stream::Input), is_terminal(Stream::Output), is_terminal(Stream::Error)};
}

bool in_tmux() {
    const char* value = std::getenv("TMUX");
    return value != nullptr && *value != '\0';
}

std::optional<platform::terminal::Size> size() {
    return platform::terminal::tty_size();
}

std::expected<std::string, std::error_code> read_line(platform::terminal::Reader& reader,
                                                      std::string_view ends, std::size_t limit) {
    std::string line;
    char byte = 0;
    for (;;) {
        auto n = reader.read(std::span<char>(&byte, 1));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return line;
        // The check comes before the byte is added, and the ending byte counts too: with a limit
        // of 3, "ab\n" is returned and "abc\n" fails.
        if (line.size() == limit)
            return std::unexpected(std::make_error_code(std::errc::value_too_large));
        line += byte;
        if (ends.find(byte) != std::string_view::npos) return line;
    }
}

}  // namespace korvel::console
