#include "tui/src/terminal/clipboard.hpp"

#include "core/base64.hpp"

namespace tui::terminal::clipboard {

std::string copy(std::string_view text) {
    return "\033]52;c;" + core::base64::encode(text) + "\x07";
}

}  // namespace tui::terminal::clipboard
