#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/span.hpp"

// The text views with which tools and commands describe their calls and results. A row is a
// list of spans shown on one line; in the views built here every row after the first begins
// with a plain span holding one line feed. Lengths count characters (Unicode scalar values).
namespace extension_common::view {

using Row = core::Spans;

// The state of a call as its header shows it.
enum class CallState {
    Running,    // a spinner
    Succeeded,  // a blue icon
    Failed,     // a red icon: a failure, or not run
};

// What a call's view shows besides its header.
struct Details {
    core::Spans spans;      // on the header row, behind a dim " · "
    std::vector<Row> rows;  // under the header

    friend bool operator==(const Details&, const Details&) = default;
};

// The header row: the icon ("→" when there is none) or a spinner, a space, the text on one line
// in bold, then `spans`. It always holds at least these three spans.
Row header(std::optional<char32_t> icon, CallState state, std::string_view text, core::Spans spans);

// A title split from a text: the first word of its one-line form of at most 120 characters,
// and the rest of that form as one plain span " {}" (none when there is no rest).
struct TitleParts {
    std::string text;
    core::Spans spans;
};
TitleParts title_parts(std::string_view text);

// `header` of the title parts of `text`.
Row title(std::optional<char32_t> icon, CallState state, std::string_view text);

// The whole view of a call: the header, the details' spans behind a dim " · ", then its rows.
core::Spans call(Row header, const Details& details);

// Each row preceded by a plain line feed; an empty row is an empty line.
core::Spans rows(const std::vector<Row>& rows);

// The non-empty parts separated by dim " · ".
Row joined(std::vector<core::Spans> parts);

// The words of the text joined by single spaces, then without control characters, and with the
// bidirectional controls escaped as `core::text::escape_controls` escapes them.
std::string single_line(std::string_view text);

// At most `n` characters: a longer text keeps its first n − 1 and ends in "…".
std::string shorten(std::string_view text, std::size_t n);

// The texts of the text, link and code spans, concatenated.
std::string text(const core::Spans& spans);

// "{n} {word}" with the singular for exactly 1.
std::string count(std::uint64_t n, std::string_view singular, std::string_view plural);

// " {text} " in bold and reverse in the colour.
core::Span label(std::string_view text, core::Color color);

// "{} B" below 1 KB, else KB, MB, GB or TB with one decimal below 10.
std::string size(std::uint64_t bytes);

}  // namespace extension_common::view
