/*
 * Tracks which quotes and list items enclose the current line and draws the start of each row from
 * them. Opening an item first closes those it does not belong in; `prefix` then shows its marker
 * once and indents later rows by the same width. Changing the quote depth drops all items, so an
 * unshown marker must be drawn before that.
 */
#include "tui/src/markdown/block/container.hpp"

#include <fmt/format.h>

namespace tui::markdown::block::container {

namespace {

constexpr std::uint8_t marker_colour = 75;
constexpr std::uint8_t tick_colour = 114;
constexpr std::uint8_t bar_colour = 244;

}  // namespace

void Containers::open(std::size_t column, const syntax::ListMarker& marker) {
    // With items at columns 0 and 2 whose contents begin at 2 and 4, a marker at column 2 replaces
    // only the inner item, one at column 0 replaces both, and one at column 4 nests.
    while (!items_.empty() && column < items_.back().content) {
        bool sibling = items_.back().column <= column;
        items_.pop_back();
        if (sibling) break;
    }

    Item item;
    auto colour = style::Style::coloured(marker_colour);
    if (marker.number) {
        layout::push(item.marker, fmt::format("{}.", *marker.number), colour);
    } else {
        static constexpr const char* bullets[] = {"•", "◦", "▪"};
        layout::push(item.marker, bullets[items_.size() % 3], colour);
    }
    layout::push(item.marker, " ", {});
    if (marker.task == syntax::TaskBox::Open) {
        layout::push(item.marker, "[ ] ", {});
    } else if (marker.task == syntax::TaskBox::Done) {
        layout::push(item.marker, "[", {});
        layout::push(item.marker, "✓", style::Style::coloured(tick_colour));
        layout::push(item.marker, "] ", {});
    }
    item.column = column;
    // This column counts in the source line, `marker_width` in the drawn row: "- [ ] a" has its
    // content at column 2 but a wider drawn marker, as the task box counts only there.
    item.content = column + marker.offset;
    item.marker_width = layout::width(item.marker);
    items_.push_back(std::move(item));
}

void Containers::close_right_of(std::size_t column) {
    while (!items_.empty() && column < items_.back().content)
        items_.pop_back();
}

layout::Spans Containers::blank(std::size_t depth) const {
    std::size_t n = std::min(quotes_, depth);
    if (n == 0) return {};
    std::string bars;
    for (std::size_t i = 0; i < n; ++i)
        bars += "│ ";
    // The space after the last bar goes; the early return above keeps this from running on an
    // empty string.
    bars.pop_back();
    return {layout::Span{std::move(bars), style::Style::coloured(bar_colour)}};
}

std::size_t Containers::width() const {
    std::size_t total = 2 * quotes_;
    for (const auto& item : items_)
        total += item.marker_width;
    return total;
}

layout::Spans Containers::prefix() {
    layout::Spans out;
    if (quotes_ > 0) {
        std::string bars;
        for (std::size_t i = 0; i < quotes_; ++i)
            bars += "│ ";
        out.push_back(layout::Span{std::move(bars), style::Style::coloured(bar_colour)});
    }
    for (auto& item : items_) {
        if (item.started) {
            layout::push(out, std::string(item.marker_width, ' '), {});
        } else {
            for (const auto& span : item.marker)
                layout::push(out, span.text, span.style);
            item.started = true;
        }
    }
    return out;
}

void Containers::set_quote(std::size_t depth) {
    quotes_ = depth;
    items_.clear();
}

}  // namespace tui::markdown::block::container
