/*
 * Scrolls a pane by keys, using the row counts that `offset_for` stored at the last drawing.
 * `handle` works on a clamped copy of the offset and writes it back only for a scrolling key.
 */
#include "tui/src/app/window.hpp"

#include <algorithm>

namespace tui::app::window {

using event::KeyCode;

std::size_t Window::offset_for(std::size_t rows, std::size_t visible) {
    total = rows;
    height = visible;
    return std::min(offset, total > height ? total - height : 0);
}

bool Window::handle(const event::Key& key) {
    std::size_t max = total > height ? total - height : 0;
    // A page keeps one row of overlap and moves at least one row. With 50 rows, 20 of them
    // visible, a page is 19 and the largest offset 30, so PageDown from 25 stops at 30.
    std::size_t page = height > 1 ? height - 1 : 1;
    std::size_t at = std::min(offset, max);
    bool ctrl_only = key.ctrl && !key.shift && !key.alt && !key.super;
    auto is_ctrl = [&](char32_t c) {
        return key.code == KeyCode::Char && ctrl_only && key.character == c;
    };
    if (key.code == KeyCode::Esc || is_ctrl(U'c')) return true;
    if (key.code == KeyCode::Up || is_ctrl(U'p')) {
        at = at > 0 ? at - 1 : 0;
    } else if (key.code == KeyCode::Down || is_ctrl(U'n')) {
        at = std::min(at + 1, max);
    } else if (key.code == KeyCode::Home) {
        at = 0;
    } else if (key.code == KeyCode::End) {
        at = max;
    } else if (key.code == KeyCode::PageUp) {
        at = at > page ? at - page : 0;
    } else if (key.code == KeyCode::PageDown) {
        at = std::min(at + page, max);
    } else {
        return false;
    }
    offset = at;
    return false;
}

core::Spans failure(std::string message) {
    return {core::Span::text(std::move(message), core::Style{.color = core::Color::Red})};
}

}  // namespace tui::app::window
