#include "tui/src/terminal/rewrap_check.hpp"

#include <algorithm>

#include "tui/src/terminal/clip.hpp"

namespace tui::terminal::rewrap_check {

std::optional<bool> rewrapped(const Before& before, std::size_t width, std::size_t height,
                              std::size_t row) {
    width = std::max<std::size_t>(width, 1);
    auto rows_of = [&](std::size_t w) { return clip::rows_taken(w, width); };
    std::size_t below =
        rows_of(before.width) - 1 - std::min(before.column / width, rows_of(before.width) - 1);
    for (auto w : before.below)
        below += rows_of(w);
    std::size_t rewrapping = height > below ? height - below : 1;
    if (rewrapping == before.row) return std::nullopt;
    if (row == before.row) return false;
    if (row == rewrapping) return true;
    return std::nullopt;
}

}  // namespace tui::terminal::rewrap_check
