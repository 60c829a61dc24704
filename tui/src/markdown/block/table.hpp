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

    // The boxed rows at `width`; when the borders alone do not fit, every column is 1 wide and
    // the rows are wider.
    std::vector<layout::Spans> render(std::size_t width) const;

    // The rows of one table row, its cells wrapped at the column widths.
    std::vector<layout::Spans> row(const std::vector<layout::Spans>& cells,
                                   const std::vector<std::size_t>& widths) const;

  private:
    std::vector<Alignment> alignments_;
    std::vector<layout::Spans> header_;
    std::vector<std::vector<layout::Spans>> rows_;
};

// One border row, e.g. "┌───┬───┐".
layout::Spans border(const std::vector<std::size_t>& widths, std::string_view left,
                     std::string_view middle, std::string_view right);

}  // namespace tui::markdown::block::table
