/*
 * Builds one prompt row while counting the columns used, and cuts text that does not fit.
 */
#include "bin/console/prompt/line.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "tui/src/text.hpp"

namespace korvel::console::prompt::line {

Line& Line::push(std::string_view raw, const style::Style& style) {
    // Escaping comes first because it can change the width measured next.
    std::string text = core::text::escape_controls(raw);
    std::size_t width = tui::text::width(text);
    std::size_t left = room();
    if (width <= left) {
        text_ += style.paint(text);
        used_ += width;
    } else if (left > 0) {
        text_ += style.paint(fmt::format("{}…", tui::text::truncate(text, left - 1)));
        // Counts the row as full even if a wide character left a column unused, so nothing is
        // added after the "…".
        used_ = limit_;
    }
    return *this;
}

Line& Line::pad(std::size_t column) {
    while (used_ < column && used_ < limit_) {
        text_ += ' ';
        ++used_;
    }
    return *this;
}

std::string tail(std::string_view text, std::size_t columns) {
    if (tui::text::width(text) <= columns) return std::string(text);
    if (columns == 0) return {};
    // Drop characters from the front until the rest and "…" fit.
    std::size_t start = 0;
    // Steps over whole UTF-8 characters: "abcdef" in 4 columns loses "abc" and becomes "…def".
    while (start < text.size()) {
        ++start;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            ++start;
        if (tui::text::width(text.substr(start)) + 1 <= columns) break;
    }
    return fmt::format("…{}", text.substr(start));
}

}  // namespace korvel::console::prompt::line
