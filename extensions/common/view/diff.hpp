#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/span.hpp"
#include "extensions/common/view.hpp"

// A compact line diff: the lines of two texts, grouped into hunks with three lines of context,
// drawn as numbered rows on red and green backgrounds.
namespace extension_common::view::diff {

struct Line {
    enum class Kind { Unchanged, Removed, Added };
    Kind kind = Kind::Unchanged;
    std::string text;  // without its line ending

    friend bool operator==(const Line&, const Line&) = default;
};

// A stretch of lines around changes. The starts are 1-based line numbers of the first line
// (for a first line that is added: the number of the next old line); hunks built from a patch
// may lack them, and their rows then carry no numbers.
struct Hunk {
    std::optional<std::size_t> old_start;
    std::optional<std::size_t> new_start;
    std::vector<Line> lines;

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// The changed middles are compared in full only up to this many line pairs; beyond it the old
// middle is all removed and the new one all added.
inline constexpr std::size_t max_table_cells = 4'000'000;

// The lines of both texts: a line ends at a line feed, which takes a carriage return before it
// along; removals come before additions within each changed stretch.
std::vector<Line> lines(std::string_view old_text, std::string_view new_text);

// The changes grouped with three lines of context; changes at most six unchanged lines apart
// share a hunk.
std::vector<Hunk> hunks(const std::vector<Line>& lines);

struct Stats {
    std::size_t added = 0;
    std::size_t removed = 0;

    friend bool operator==(const Stats&, const Stats&) = default;
};
Stats stats(const std::vector<Hunk>& hunks);

// "+{}" in green and "−{}" in red, with a space between when both are there.
core::Spans stat_spans(std::size_t added, std::size_t removed);

// At most `limit` rows of the hunks, with gap rows for unchanged lines left out, then one row
// that says how many rows more there were.
std::vector<Row> rows(const std::vector<Hunk>& hunks, std::size_t limit);

// The number column right-aligned in `width`, then the marker and the line.
Row row(const Line& line, bool numbered, std::size_t number, std::size_t width);

// "{count} unchanged lines" with "⋯" in the markers' column.
Row gap(std::size_t count, std::size_t width);

// The digits of the largest number the hunk's rows can show.
std::size_t number_width(const Hunk& hunk);

}  // namespace extension_common::view::diff
