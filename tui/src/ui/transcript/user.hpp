#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/styled.hpp"

// The user's prompt in the transcript: a dark band, raw text for a command, Markdown otherwise.
namespace tui::ui::transcript::user {

std::vector<std::string> render(const bar::Bar& bar, std::string_view text);

// A rendered line with the band background written again after every full reset.
styled::Styled on_background(std::string_view line);

}  // namespace tui::ui::transcript::user
