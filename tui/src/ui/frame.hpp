#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tui::app {
class App;
}
namespace tui::ui::prompt {
struct Scroll;
}

// The live rows at the bottom of the screen.
namespace tui::ui::frame {

struct Frame {
    std::vector<std::string> rows;
    std::uint16_t cursor_row = 0;
    std::uint16_t cursor_column = 0;  // 0-based
    bool hide_cursor = false;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// The modal window, or the lists, the status bar and the prompt box. The frame may be taller
// than the screen.
Frame render(app::App& app, std::size_t width, std::size_t height, prompt::Scroll& scroll);

}  // namespace tui::ui::frame
