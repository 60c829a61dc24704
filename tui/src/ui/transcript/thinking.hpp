#pragma once

#include <string>
#include <string_view>

#include "tui/src/ui/bar.hpp"

// The model's thinking: only its label reaches the scroll-back.
namespace tui::ui::transcript::thinking {

// The magenta "✦" and the dim text.
std::string label(const bar::Bar& bar, std::string_view text);
// The row of a finished thinking block.
std::string render(const bar::Bar& bar);
// Whether a rendered line shows nothing: only whitespace and escape sequences.
bool blank(std::string_view line);

}  // namespace tui::ui::transcript::thinking
