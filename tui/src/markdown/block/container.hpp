#pragma once

#include <cstddef>
#include <vector>

#include "tui/src/markdown/block/syntax.hpp"
#include "tui/src/markdown/layout.hpp"

// The open block quotes and list items, and the row prefixes they draw. Quotes always enclose
// the list items.
namespace tui::markdown::block::container {

struct Item {
    // Bullet or number, a space and the task box, shown on the item's first row.
    layout::Spans marker;
    // The column of the list marker.
    std::size_t column = 0;
    // The column at which the item's content begins.
    std::size_t content = 0;
    // The marker has been shown.
    bool started = false;
    // The display width of `marker`.
    std::size_t marker_width = 0;
};

class Containers {
  public:
    // Opens an item at `column`, closing the items it is not nested in.
    void open(std::size_t column, const syntax::ListMarker& marker);
    // Closes the innermost items while `column` is left of their content.
    void close_right_of(std::size_t column);
    // The quote bars of a blank separator row.
    layout::Spans blank(std::size_t depth) const;
    // The width of a row's prefix.
    std::size_t width() const;
    // A row's prefix; items not yet shown show their markers (and are then started).
    layout::Spans prefix();
    // The innermost item's content column, or 0.
    std::size_t content() const { return items_.empty() ? 0 : items_.back().content; }
    // Sets the quote depth and closes every item.
    void set_quote(std::size_t depth);

    std::size_t quotes() const { return quotes_; }
    const std::vector<Item>& items() const { return items_; }

  private:
    std::vector<Item> items_;
    std::size_t quotes_ = 0;
};

}  // namespace tui::markdown::block::container
