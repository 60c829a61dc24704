#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// Whether the terminal rewrapped its rows when the window narrowed, told by where the cursor
// stands after. tmux and the terminals that rewrap keep the last rows at the bottom of the screen,
// so the rows below the cursor, taller, move it up; xterm cuts each row at the new edge and leaves
// the cursor on its row. Taking a terminal that cuts for one that rewraps would erase rows above
// the frame, which it never moved.
namespace tui::terminal::rewrap_check {

struct Before {
    std::size_t row = 0;             // the cursor's, 1-based
    std::size_t width = 0;           // of the cursor's row
    std::size_t column = 0;          // the cursor's, 0-based
    std::vector<std::size_t> below;  // the widths of the rows below it, down to the bottom row
};

// Nothing when both ways would leave the cursor on the same row, or on neither.
std::optional<bool> rewrapped(const Before& before, std::size_t width, std::size_t height,
                              std::size_t row);

}  // namespace tui::terminal::rewrap_check
