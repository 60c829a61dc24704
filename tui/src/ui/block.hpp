#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/ui/bar.hpp"

// Transcript rows on the terminal's own background: a marker column, then the content.
namespace tui::ui::block {

struct Marker {
    std::string glyph;  // one column wide
    std::string sgr;
};

// " ", the marker and a space (or two spaces), the content.
std::string row(const bar::Bar& bar, const std::optional<Marker>& marker, std::string_view content);
// The content behind one space: its own first character takes the marker column.
std::string marked(std::string_view content);
// The text wrapped to the bar's content width, the marker on the first row only.
std::vector<std::string> text(const bar::Bar& bar, const std::optional<Marker>& marker,
                              std::string_view text, std::string_view sgr);

}  // namespace tui::ui::block
