#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recognisers of the block syntax, each a pure function of one line.
namespace tui::markdown::block::syntax {

struct Quote {
    std::size_t count = 0;
    std::string_view rest;
};

// Removes up to `max` block-quote markers ('>' after at most 3 spaces, and one space after it).
Quote quote(std::string_view line, std::size_t max = std::numeric_limits<std::size_t>::max());

bool thematic_break(std::string_view line);

struct Fence {
    std::string language;
    std::size_t length = 0;
    char marker = '`';
};

std::optional<Fence> fence(std::string_view line);

struct Heading {
    int level = 1;
    std::string_view content;
};

std::optional<Heading> heading(std::string_view line);

enum class TaskBox { None, Open, Done };

struct ListMarker {
    // The number of an ordered item; none for a bullet.
    std::optional<std::uint64_t> number;
    // Where the content begins, counted from the marker.
    std::size_t offset = 0;
    TaskBox task = TaskBox::None;
    std::string_view content;
};

// A list marker at the start of `line` (given without its leading spaces).
std::optional<ListMarker> list_marker(std::string_view line);

// The cells of a table row: the trimmed line must hold a '|'.
std::optional<std::vector<std::string>> table_row(std::string_view line);

enum class Alignment { Left, Center, Right };

// The alignment of a delimiter-row cell such as ":--" or "-:".
std::optional<Alignment> delimiter(std::string_view cell);

// The number of leading spaces (U+0020 only).
std::size_t leading_spaces(std::string_view line);

}  // namespace tui::markdown::block::syntax

namespace tui::markdown::block {

// A line that begins a block (at any indentation): a fence, heading, thematic break or list item.
bool starts_block(std::string_view line);

}  // namespace tui::markdown::block
