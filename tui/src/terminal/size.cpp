#include "tui/src/terminal/size.hpp"

#include "platform/terminal.hpp"
#include "tui/src/terminal/error.hpp"

namespace tui::terminal {

core::Result<Size> size() {
    auto window = platform::terminal::console_size();
    if (!window) return std::unexpected(console_error(window.error()));
    auto usable = [](unsigned n) { return n >= 1 && n < 0x7FFF; };
    if (!usable(window->columns) || !usable(window->rows))
        return core::fail("terminal size is unavailable");
    return Size{static_cast<std::uint16_t>(window->columns),
                static_cast<std::uint16_t>(window->rows)};
}

}  // namespace tui::terminal
