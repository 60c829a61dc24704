/*
 * Computes a line diff of two texts and draws it as styled rows. `lines` splits both texts, sets
 * aside their common start and end, and hands what is left to `compare` unless one side is empty
 * or the table would be too large. `hunks` cuts the resulting list into stretches with context and
 * line numbers, which `stats` counts and `rows` draws through `row`, `gap` and a `Sink` that
 * enforces the row limit. `rows` also accepts hunks without line numbers, so it works from each
 * hunk's own starts and lines.
 */
#include "extensions/common/view/diff.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "extensions/common/src/chars.hpp"
#include "extensions/common/src/style.hpp"

namespace extension_common::view::diff {

namespace {

using Kind = Line::Kind;

// The returned views point into `text`, which has to outlive them. An empty text has no lines, and
// a final line feed adds no empty line after it, so "a\n" and "a" both give one line.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(std::count(text.begin(), text.end(), '\n') + 1);
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(end + 1);
    }
    return out;
}

void push(std::vector<Line>& out, Kind kind, std::string_view text) {
    out.push_back(Line{kind, std::string(text)});
}

// The middles compared through the table of longest common subsequences; each changed stretch
// of the walk is emitted with its removals first.
void compare(std::vector<Line>& out, std::span<const std::string_view> a,
             std::span<const std::string_view> b) {
    std::size_t v = a.size();
    std::size_t w = b.size();
    // `cell(x, y)` is the length of the longest common subsequence of `a` from `x` on and `b` from
    // `y` on. The extra row and column stand for an exhausted side and stay 0.
    std::vector<std::uint32_t> table((v + 1) * (w + 1), 0);
    auto cell = [&](std::size_t x, std::size_t y) -> std::uint32_t& {
        return table[x * (w + 1) + y];
    };
    // Filling from the end means each cell finds the neighbours it needs done, and lets the walk
    // below run forwards.
    for (std::size_t x = v; x-- > 0;) {
        for (std::size_t y = w; y-- > 0;) {
            cell(x, y) =
                a[x] == b[y] ? cell(x + 1, y + 1) + 1 : std::max(cell(x + 1, y), cell(x, y + 1));
        }
    }

    std::vector<std::string_view> removed;
    std::vector<std::string_view> added;
    auto flush = [&] {
        for (auto line : removed)
            push(out, Kind::Removed, line);
        for (auto line : added)
            push(out, Kind::Added, line);
        removed.clear();
        added.clear();
    };
    std::size_t x = 0;
    std::size_t y = 0;
    while (x < v || y < w) {
        // For `a` = p, q and `b` = q, r, cell(1, 0) is 1 and cell(0, 1) is 0, so p is removed, q
        // is unchanged, and r is added once `a` is used up. Exhausted sides are handled before the
        // cells are compared, since the neighbouring cells and both lines exist only while each
        // side has lines left.
        if (x < v && y < w && a[x] == b[y]) {
            flush();
            push(out, Kind::Unchanged, a[x]);
            ++x, ++y;
        } else if (y == w) {
            removed.push_back(a[x++]);
        } else if (x == v) {
            added.push_back(b[y++]);
        } else if (cell(x + 1, y) > cell(x, y + 1)) {
            removed.push_back(a[x++]);
        } else {
            // A tie also lands here; the output still has removals first, because `flush` orders
            // them.
            added.push_back(b[y++]);
        }
    }
    flush();
}

std::size_t digits(std::size_t n) {
    std::size_t count = 1;
    while (n >= 10) {
        n /= 10;
        ++count;
    }
    return count;
}

std::string phrase(std::size_t n, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

// Collects rows up to the limit and only counts the ones past it, so that a huge change drawn
// under a small limit builds no more rows than it shows.
class Sink {
  public:
    explicit Sink(std::size_t limit) : limit_(limit) {}
    // Asking this before building a row lets the caller use `skip`, which gives the same count as
    // `add` without the work.
    bool full() const { return rows_.size() >= limit_; }
    void add(Row row) {
        if (full()) {
            ++dropped_;
        } else {
            rows_.push_back(std::move(row));
        }
    }
    void skip() { ++dropped_; }
    // Consumes the sink, as the rows are moved out. The `width + 1` spaces put the "…" in the
    // column where `row` puts its markers.
    std::vector<Row> finish(std::size_t width) && {
        if (dropped_ > 0) {
            rows_.push_back(
                {core::Span::text(fmt::format("{}… {}", std::string(width + 1, ' '),
                                              phrase(dropped_, "more line", "more lines")),
                                  style::dim())});
        }
        return std::move(rows_);
    }

  private:
    std::size_t limit_;
    std::vector<Row> rows_;
    std::size_t dropped_ = 0;
};

}  // namespace

std::vector<Line> lines(std::string_view old_text, std::string_view new_text) {
    auto a = split(old_text);
    auto b = split(new_text);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may only use lines the prefix left over. For old x, x and new x, x, x the prefix
    // takes two, the suffix none, and one x remains as added.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    std::span<const std::string_view> old_middle(a.data() + prefix, a.size() - prefix - suffix);
    std::span<const std::string_view> new_middle(b.data() + prefix, b.size() - prefix - suffix);
    std::size_t v = old_middle.size();
    std::size_t w = new_middle.size();

    std::vector<Line> out;
    out.reserve(a.size() + w);
    for (std::size_t i = 0; i < prefix; ++i)
        push(out, Kind::Unchanged, a[i]);
    // With one middle empty, the comparison could only remove or only add: that is emitted
    // directly, so cutting a large file to nothing allocates no table.
    bool direct = v == 0 || w == 0 || v > max_table_cells / w || v * w > max_table_cells;
    // The quotient test comes before the product, so `v * w` is computed only when it cannot
    // overflow, and `w == 0` before it rules out a division by zero.
    if (direct) {
        for (auto line : old_middle)
            push(out, Kind::Removed, line);
        for (auto line : new_middle)
            push(out, Kind::Added, line);
    } else {
        compare(out, old_middle, new_middle);
    }
    for (std::size_t i = a.size() - suffix; i < a.size(); ++i)
        push(out, Kind::Unchanged, a[i]);
    return out;
}

std::vector<Hunk> hunks(const std::vector<Line>& lines) {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Kind::Unchanged) changed.push_back(i);
    }
    std::vector<Hunk> out;
    std::size_t old_before = 0;  // lines before `next` that are not added
    std::size_t new_before = 0;  // lines before `next` that are not removed
    std::size_t next = 0;        // the first line not yet counted
    for (std::size_t g = 0; g < changed.size();) {
        std::size_t last = g;
        // Changes at indices 10 and 17 have six unchanged lines between them, which three lines of
        // context on each side cover exactly, so they share a hunk. At 10 and 18 one line would be
        // left over, and the hunks stay apart without overlapping.
        while (last + 1 < changed.size() && changed[last + 1] - changed[last] <= 7)
            ++last;
        std::size_t first_line = changed[g] >= 3 ? changed[g] - 3 : 0;
        std::size_t last_line = std::min(changed[last] + 3, lines.size() - 1);
        // Counting resumes at the previous hunk's first line, so that hunk's own lines enter the
        // next start. With a single change at index 10, seven unchanged lines are counted and both
        // starts are 8.
        for (; next < first_line; ++next) {
            if (lines[next].kind != Kind::Added) ++old_before;
            if (lines[next].kind != Kind::Removed) ++new_before;
        }
        out.push_back(
            Hunk{old_before + 1, new_before + 1,
                 std::vector<Line>(lines.begin() + first_line, lines.begin() + last_line + 1)});
        g = last + 1;
    }
    return out;
}

Stats stats(const std::vector<Hunk>& hunks) {
    Stats stats;
    for (const auto& hunk : hunks) {
        for (const auto& line : hunk.lines) {
            if (line.kind == Kind::Added) ++stats.added;
            if (line.kind == Kind::Removed) ++stats.removed;
        }
    }
    return stats;
}

core::Spans stat_spans(std::size_t added, std::size_t removed) {
    core::Spans spans;
    if (added > 0)
        spans.push_back(
            core::Span::text(fmt::format("+{}", added), style::colored(core::Color::Green)));
    if (added > 0 && removed > 0) spans.push_back(core::Span::text(" "));
    if (removed > 0)
        spans.push_back(
            core::Span::text(fmt::format("−{}", removed), style::colored(core::Color::Red)));
    return spans;
}

std::size_t number_width(const Hunk& hunk) {
    // The start plus the number of lines bounds either counter, since a line advances each by at
    // most one. A start of 98 with four lines gives 102, so three digits.
    std::size_t start = std::max(hunk.old_start.value_or(0), hunk.new_start.value_or(0));
    return digits(start + hunk.lines.size());
}

Row gap(std::size_t count, std::size_t width) {
    return {core::Span::text(fmt::format("{} ⋯ {}", std::string(width, ' '),
                                         phrase(count, "unchanged line", "unchanged lines")),
                             style::dim())};
}

Row row(const Line& line, bool numbered, std::size_t number, std::size_t width) {
    std::string text;
    // Tabs are widened before `without_controls` runs, so the indentation does not depend on what
    // it does with them.
    for (char c : line.text) {
        if (c == '\t') {
            text += "    ";
        } else {
            text += c;
        }
    }
    text = chars::without_controls(text);
    std::string number_text = numbered ? fmt::format("{}", number) : std::string();
    // An unnumbered row still fills the column with spaces, which keeps its marker aligned with
    // the others.
    std::string column = fmt::format("{:>{}} ", number_text, width);
    switch (line.kind) {
        case Kind::Removed:
            return {core::Span::text(std::move(column), style::on(core::Color::Red, true)),
                    core::Span::text(fmt::format("- {}", text), style::on(core::Color::Red))};
        case Kind::Added:
            return {core::Span::text(std::move(column), style::on(core::Color::Green, true)),
                    core::Span::text(fmt::format("+ {}", text), style::on(core::Color::Green))};
        case Kind::Unchanged:
            break;
    }
    return {core::Span::text(std::move(column), style::dim()),
            core::Span::text(fmt::format("  {}", text), style::dim())};
}

std::vector<Row> rows(const std::vector<Hunk>& hunks, std::size_t limit) {
    if (hunks.empty()) return {};
    std::size_t width = 0;
    for (const auto& hunk : hunks)
        width = std::max(width, number_width(hunk));

    Sink sink(limit);
    std::optional<std::size_t> previous_end;  // the old counter after the previous hunk
    for (const auto& hunk : hunks) {
        if (previous_end && hunk.old_start && *hunk.old_start > *previous_end) {
            sink.add(gap(*hunk.old_start - *previous_end, width));
        }
        std::size_t old_counter = hunk.old_start.value_or(0);
        std::size_t new_counter = hunk.new_start.value_or(old_counter);
        bool old_numbered = hunk.old_start.has_value();
        bool new_numbered = hunk.new_start.has_value() || hunk.old_start.has_value();

        // The counters move on even for rows that are only counted, since later numbers and the
        // gap before the next hunk depend on them. Unchanged lines show the new number.
        auto line_row = [&](const Line& line) {
            if (sink.full()) {
                sink.skip();
            } else if (line.kind == Kind::Removed) {
                sink.add(row(line, old_numbered, old_counter, width));
            } else {
                sink.add(row(line, new_numbered, new_counter, width));
            }
            if (line.kind != Kind::Added) ++old_counter;
            if (line.kind != Kind::Removed) ++new_counter;
        };

        const auto& lines = hunk.lines;
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t run = 0;
            while (i + run < lines.size() && lines[i + run].kind == Kind::Unchanged)
                ++run;
            // A long unchanged run inside the hunk (not at its start, ending before its last line)
            // shows three lines on each side of a gap.
            if (run >= 8 && i != 0 && i + run < lines.size()) {
                // A run of eight becomes three lines, a gap of two and three lines. `hunks` leaves
                // at most six unchanged lines between changes, so this concerns hunks built
                // elsewhere.
                for (std::size_t k = 0; k < 3; ++k)
                    line_row(lines[i + k]);
                sink.add(gap(run - 6, width));
                // Folded lines exist on both sides, so both counters step over them.
                old_counter += run - 6;
                new_counter += run - 6;
                for (std::size_t k = run - 3; k < run; ++k)
                    line_row(lines[i + k]);
                i += run;
            } else {
                // The rest of a run is never folded, except after the hunk's first line, where
                // the run that follows is looked at again. A changed line is a run of its own.
                std::size_t shown = run == 0 || i == 0 ? 1 : run;
                for (std::size_t k = 0; k < shown; ++k)
                    line_row(lines[i + k]);
                i += shown;
            }
        }
        // Without an old start the counter is no real line number, so the next hunk gets no gap
        // row.
        if (hunk.old_start) {
            previous_end = old_counter;
        } else {
            previous_end.reset();
        }
    }
    return std::move(sink).finish(width);
}

}  // namespace extension_common::view::diff
