#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/fs/src/io.hpp"

// Text operations that the file tools share.
namespace fs::text {

// Lines shown to the model are cut to this many characters.
inline constexpr std::size_t max_line_chars = 2000;

io::Error invalid_input(std::string message);

// The items in backticks, joined by ", " with the conjunction before the last: "`a`, `b`, or `c`".
std::string listed(std::span<const std::string_view> items, std::string_view conjunction);
std::string listed(std::span<const std::string> items, std::string_view conjunction);

// The line cut to at most 2000 characters (Unicode scalar values) around `focus`, a character
// position, with marks that count the characters left out.
std::string shorten(std::string_view line, std::size_t focus);

// The lines of a text: each ends before a line feed, which takes one carriage return before it
// along; a final line feed leaves no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace fs::text
