#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A frame the terminal read only after a resize had rewrapped its screen: it moved up by the rows
// of the layout before, which no longer held, and left rows of the frame before above its own.
// Told where the cursor stood when the terminal began to read it and at which width, this works
// out the rows from the first one left over down to the cursor, so that the next frame draws over
// all of them.
namespace tui::terminal::late_frame {

// What a frame knows of itself and of the frame before it. Its committed rows are wrapped by the
// terminal; its other rows are cut at the screen's edge, as the frame turns the terminal's wrap off
// for them.
struct Frame {
    std::uint16_t width = 0;  // drawn for
    std::uint16_t height = 0;
    std::vector<std::size_t> before;     // the last frame's rows from its anchor to its cursor
    std::size_t before_column = 0;       // the last frame's cursor column, 0-based
    std::size_t up = 0;                  // rows moved up, from the last cursor to the last anchor
    std::vector<std::size_t> committed;  // the committed rows written
    std::vector<std::size_t> area;  // the rows after them: the tail, blank rows, the live frame
    std::size_t cursor = 0;         // the index in `area` of the cursor's row
};

struct Left {
    std::vector<std::size_t> rows;  // from the first row to draw over down to the cursor's
    bool rewrite = false;           // the frame's committed rows are among them, to write again
};

// The rows a frame left on a `height`-row screen `width` wide, which the terminal began to read
// with the cursor on `row`. When its writing pushed its own rows out of the screen, only those
// after its committed rows are drawn over.
Left rows_left(const Frame& frame, std::size_t row, std::size_t width, std::size_t height);

}  // namespace tui::terminal::late_frame
