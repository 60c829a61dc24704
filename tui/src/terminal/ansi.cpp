#include "tui/src/terminal/ansi.hpp"

#include <fmt/format.h>

namespace tui::terminal::ansi {

std::string up(std::uint16_t n) {
    return n == 0 ? std::string() : fmt::format("\033[{}A", n);
}

std::string down(std::uint16_t n) {
    return n == 0 ? std::string() : fmt::format("\033[{}B", n);
}

std::string column(std::uint16_t n) {
    return fmt::format("\033[{}G", n);
}

}  // namespace tui::terminal::ansi
