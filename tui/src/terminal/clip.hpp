#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cutting and wrapping terminal rows that carry escape sequences (styles, hyperlinks).
namespace tui::terminal::clip {

struct Clipped {
    std::string text;
    std::size_t width = 0;
    friend bool operator==(const Clipped&, const Clipped&) = default;
};

// The row cut to `max_width` columns. Escape sequences after the cut are still copied, so resets
// and hyperlink ends reach the terminal.
Clipped clip(std::string_view row, std::size_t max_width);

// The row broken into rows of at most max(max_width, 1) columns; each row after the first starts
// with the styles in force and reopens an open hyperlink, which each row closes at its end.
std::vector<Clipped> wrap(std::string_view row, std::size_t max_width);

// The screen rows a row `width` columns wide takes when a terminal wraps it at `columns`: at least
// one, for an empty row too.
inline std::size_t rows_taken(std::size_t width, std::size_t columns) {
    columns = columns > 0 ? columns : 1;
    return width > columns ? (width + columns - 1) / columns : 1;
}

}  // namespace tui::terminal::clip
