/*
 * Parses table cells into styled spans, measures them once as they arrive, and draws the boxed
 * table on request. The constructor and push() turn cell text into Cells through cell(); render()
 * only reads them, so it can be called again at another width. render() first settles the column
 * widths, then builds the picture from border() lines and from row(), which wraps, pads and aligns
 * the cells. The number of alignments fixes the number of columns throughout.
 */
#include "tui/src/markdown/block/table.hpp"

#include <algorithm>

#include "tui/src/markdown/inline/inline.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::block::table {

namespace {

constexpr std::uint8_t border_colour = 240;

const style::Style border_style = style::Style::coloured(border_colour);

}  // namespace

// The header must have as many cells as there are alignments: render() reads header_ by column and
// row() reads alignments_ by cell, both without a bounds check.
Table::Table(const std::vector<std::string>& header, std::vector<Alignment> alignments)
    : alignments_(std::move(alignments)) {
    header_.reserve(header.size());
    for (const auto& text : header)
        header_.push_back(cell(layout::styled(inlines::parse(text), style::Style{.bold = true})));
}

Table::Cell Table::cell(layout::Spans spans) {
    Cell out;
    out.width = layout::width(spans);
    out.simple = true;
    // Starting from a space makes a leading space count as a double one, so such a cell is not
    // simple.
    char previous = ' ';
    for (const auto& span : spans)
        for (char c : span.text) {
            bool space = c == ' ';
            // Other white space, multi-byte included, takes the general path.
            if ((space && previous == ' ') || (c >= 0x09 && c <= 0x0D) ||
                static_cast<unsigned char>(c) >= 0x80)
                out.simple = false;
            previous = c;
        }
    // A trailing space also rules out the short path, since wrapping would drop it. An empty cell
    // still has the initial space here, so it is wrapped too and comes out as one empty row.
    out.simple = out.simple && previous != ' ';
    for (const auto& span : spans)
        for (std::size_t i = 0; i < span.text.size();) {
            auto c = text::decode(span.text, i);
            out.widest = std::max(out.widest, static_cast<std::size_t>(text::char_width(c.code)));
            i += c.length;
        }
    out.spans = std::move(spans);
    return out;
}

void Table::push(const std::vector<std::string>& cells) {
    // Sized by the columns, not by the input, so that each stored row can be indexed up to
    // alignments_.size().
    std::vector<Cell> row(alignments_.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = cell(i < cells.size() ? inlines::parse(cells[i]) : layout::Spans{});
    rows_.push_back(std::move(row));
}

std::vector<layout::Spans> Table::render(std::size_t width) const {
    std::size_t n = alignments_.size();
    std::vector<std::size_t> widths(n), least(n);
    for (std::size_t i = 0; i < n; ++i) {
        // An empty column still gets one character of room.
        widths[i] = std::max<std::size_t>(header_[i].width, 1);
        least[i] = std::max<std::size_t>(header_[i].widest, 1);
    }
    for (const auto& row : rows_)
        for (std::size_t i = 0; i < n; ++i) {
            widths[i] = std::max(widths[i], row[i].width);
            least[i] = std::max(least[i], row[i].widest);
        }

    // Each column costs a bar and two padding spaces, and one more bar closes the row: 7 for two
    // columns.
    std::size_t chrome = 3 * n + 1;
    std::size_t room = width > chrome ? width - chrome : 0;
    std::size_t total = 0;
    for (auto w : widths)
        total += w;
    // With width 20 and natural widths 10 and 8, room is 13 and the total 18. Five steps give 9/8,
    // 8/8, 8/7, 7/7 and 7/6, so long columns shrink first and short ones keep their width.
    while (total > room) {
        // The widest column wider than its widest character (the rightmost of equals) gives up
        // one: a wide character cannot be cut.
        std::size_t widest = n;
        for (std::size_t i = 0; i < n; ++i)
            if (widths[i] > least[i] && (widest == n || widths[i] >= widths[widest])) widest = i;
        // No column can shrink further, so the table stays wider than asked.
        if (widest == n) break;
        --widths[widest];
        --total;
    }

    std::vector<layout::Spans> out;
    out.push_back(border(widths, "┌", "┬", "┐"));
    for (auto& line : row(header_, widths))
        out.push_back(std::move(line));
    for (const auto& body : rows_) {
        out.push_back(border(widths, "├", "┼", "┤"));
        for (auto& line : row(body, widths))
            out.push_back(std::move(line));
    }
    out.push_back(border(widths, "└", "┴", "┘"));
    return out;
}

std::vector<layout::Spans> Table::row(const std::vector<Cell>& cells,
                                      const std::vector<std::size_t>& widths) const {
    // Cells that fit as they are need no wrapping (most of them).
    std::vector<std::vector<layout::Spans>> wrapped(cells.size());
    std::size_t height = 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].simple && cells[i].width <= widths[i]) continue;
        wrapped[i] = layout::wrap(cells[i].spans, widths[i]);
        height = std::max(height, wrapped[i].size());
    }
    std::vector<layout::Spans> out(height);
    for (std::size_t k = 0; k < height; ++k) {
        auto& line = out[k];
        layout::push(line, "│", border_style);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            static const layout::Spans empty;
            // wrap() returns at least one row, so an empty entry can only mean the cell was
            // skipped above and is drawn whole on the first line.
            bool whole = wrapped[i].empty();
            const auto& part = whole ? (k == 0 ? cells[i].spans : empty)
                                     : (k < wrapped[i].size() ? wrapped[i][k] : empty);
            std::size_t used = whole ? (k == 0 ? cells[i].width : 0) : layout::width(part);
            // Padding left to share out; the clamp keeps the unsigned subtraction from wrapping
            // round.
            std::size_t v = widths[i] > used ? widths[i] - used : 0;
            std::size_t before = 1, after = v + 1;
            // An odd remainder goes to the right: v = 5 gives 3 spaces before and 4 after, the
            // fixed padding included.
            if (alignments_[i] == Alignment::Center) {
                before = v / 2 + 1;
                after = v - v / 2 + 1;
            } else if (alignments_[i] == Alignment::Right) {
                before = v + 1;
                after = 1;
            }
            layout::push(line, std::string(before, ' '), {});
            for (const auto& span : part)
                layout::push(line, span.text, span.style);
            layout::push(line, std::string(after, ' '), {});
            layout::push(line, "│", border_style);
        }
    }
    return out;
}

// The two extra dashes per column cover the padding spaces that row() puts around the content,
// which keeps the junctions in line with the bars.
layout::Spans border(const std::vector<std::size_t>& widths, std::string_view left,
                     std::string_view middle, std::string_view right) {
    std::string text(left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) text += middle;
        for (std::size_t k = 0; k < widths[i] + 2; ++k)
            text += "─";
    }
    text += right;
    return {layout::Span{std::move(text), border_style}};
}

}  // namespace tui::markdown::block::table
