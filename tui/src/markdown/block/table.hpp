#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/markdown/block/syntax.hpp"
#include "tui/src/markdown/layout.hpp"

// Tables: collected until they end, then drawn in boxes that fit the width.
namespace tui::markdown::block::table {

using syntax::Alignment;

class Table {
  public:
    // Header cells are bold, keeping their own colours.
    Table(const std::vector<std::string>& header, std::vector<Alignment> alignments);

    // A body row: cells past the header's count are dropped, missing ones are empty.
    void push(const std::vector<std::string>& cells);

    // The boxed rows at `width`; columns keep the width of their widest character, and when the
    // borders and those do not fit, the rows are wider.
    std::vector<layout::Spans> render(std::size_t width) const;

    // A parsed cell with what its layout needs, measured once.
    struct Cell {
        layout::Spans spans;
        std::size_t width = 0;
        // Of its widest character.
        std::size_t widest = 0;
        // Wrapping it leaves it as it is when it fits (no white space but single spaces
        // between words).
        bool simple = false;
    };

    // The rows of one table row, its cells wrapped at the column widths.
    std::vector<layout::Spans> row(const std::vector<Cell>& cells,
                                   const std::vector<std::size_t>& widths) const;

  private:
    static Cell cell(layout::Spans spans);

    std::vector<Alignment> alignments_;
    std::vector<Cell> header_;
    std::vector<std::vector<Cell>> rows_;
};

// One border row, e.g. "┌───┬───┐".
layout::Spans border(const std::vector<std::size_t>& widths, std::string_view left,
                     std::string_view middle, std::string_view right);

}  // namespace tui::markdown::block::table
