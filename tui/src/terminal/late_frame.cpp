#include "tui/src/terminal/late_frame.hpp"

#include <algorithm>

#include "tui/src/terminal/clip.hpp"

namespace tui::terminal::late_frame {

namespace {

// A row `w` wide as the terminal wraps it into `count` rows at `width`.
void split(std::size_t w, std::size_t count, std::size_t width, std::vector<std::size_t>& into) {
    for (std::size_t i = 0; i < count; ++i)
        into.push_back(std::min(width, w > i * width ? w - i * width : 0));
}

}  // namespace

Left rows_left(const Frame& frame, std::size_t row, std::size_t width, std::size_t height) {
    width = std::max<std::size_t>(width, 1);
    auto rows_of = [&](std::size_t w) { return clip::rows_taken(w, width); };
    Left left;
    for (std::size_t i = 0; i < frame.area.size() && i <= frame.cursor; ++i)
        left.rows.push_back(std::min(frame.area[i], width));
    if (frame.before.empty()) return left;

    // The last frame's rows, rewrapped, from its anchor down to the cursor's row: those above the
    // row the frame moved up to were left over, the first of them maybe pushed into the
    // scroll-back.
    std::vector<std::size_t> before;
    for (std::size_t i = 0; i + 1 < frame.before.size(); ++i)
        split(frame.before[i], rows_of(frame.before[i]), width, before);
    split(frame.before.back(), frame.before_column / width, width, before);
    std::size_t start = row > frame.up ? row - frame.up : 1;
    std::size_t top = row > before.size() ? row - before.size() : 1;
    std::size_t over = before.size() > frame.up ? before.size() - frame.up : 0;
    std::size_t shown = std::min(over, start - std::min(start, top));

    std::vector<std::size_t> rows(before.begin() + static_cast<std::ptrdiff_t>(over - shown),
                                  before.begin() + static_cast<std::ptrdiff_t>(over));
    std::size_t committed = 0;
    for (auto w : frame.committed) {
        split(w, rows_of(w), width, rows);
        committed += rows_of(w);
    }
    // Its writing scrolls the screen: the rows above those left over go first.
    std::size_t end = start + committed + frame.area.size() - 1;
    std::size_t scrolled = end > height ? end - height : 0;
    std::size_t pushed = scrolled > top - 1 ? scrolled - (top - 1) : 0;
    if (pushed > shown) return left;  // its own rows went into the scroll-back: they stay there
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(pushed));
    rows.insert(rows.end(), left.rows.begin(), left.rows.end());
    left.rows = std::move(rows);
    left.rewrite = true;
    return left;
}

}  // namespace tui::terminal::late_frame
