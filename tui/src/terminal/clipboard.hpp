#pragma once

#include <string>
#include <string_view>

namespace tui::terminal::clipboard {

// The OSC 52 sequence that asks the terminal to put `text` on the clipboard.
std::string copy(std::string_view text);

}  // namespace tui::terminal::clipboard
