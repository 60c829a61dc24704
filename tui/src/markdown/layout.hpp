#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/src/markdown/style.hpp"

// Styled spans of Markdown output and the word wrapper that lays them out in rows.
namespace tui::markdown::layout {

using style::Style;

struct Span {
    std::string text;
    Style style;
    friend bool operator==(const Span&, const Span&) = default;
};

using Spans = std::vector<Span>;

// Appends `text`, joining it to the last span when that has the same style.
void push(Spans& spans, std::string_view text, const Style& style);

// The display width of all the texts.
std::size_t width(const Spans& spans);

// The spans cut after `max_width` columns.
Spans cut(Spans spans, std::size_t max_width);

// Every span's style merged with `base`: flags of either, the base's colour where it has one.
Style merged(const Style& style, const Style& base);
Spans styled(Spans spans, const Style& base);

// One row: an SGR sequence wherever the style changes, a reset at the end when not plain.
std::string encode(const Spans& spans);
void encode_into(std::string& out, const Spans& spans);

// Lays words out greedily in rows of at most `width` columns; a word wider than a row is cut
// between characters.
class Wrapper {
  public:
    explicit Wrapper(std::size_t width);

    // Rows from here on are wrapped at `width`; an open row wider than that is wrapped again.
    void set_width(std::size_t width);

    void push(const Spans& spans);
    void end_word();
    // The line end becomes a plain space between words.
    void soft_break();
    // Ends the row, even when it is empty.
    void hard_break();
    // Ends the row when it holds anything.
    void finish();

    // The finished rows, taken.
    std::vector<Spans> take();
    bool has_rows() const { return !lines_.empty(); }

  private:
    void end_row();
    void append_word();

    Spans line_;
    Spans word_;
    std::vector<Spans> lines_;
    std::size_t width_;
    std::size_t line_width_ = 0;
    std::size_t word_width_ = 0;
    std::optional<Style> space_;
};

// The spans wrapped at `width`: at least one (possibly empty) row.
std::vector<Spans> wrap(const Spans& spans, std::size_t width);

}  // namespace tui::markdown::layout
