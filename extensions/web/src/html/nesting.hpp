#pragma once

#include <cstddef>
#include <string>

// Browsers stop nesting elements at a depth of 512; gumbo does not, and its work grows with the
// square of the depth. This pass over the text of a page does what a browser would show.
namespace web::html {

inline constexpr std::size_t max_depth = 512;

// How many formatting elements left open (b, i, a, font, …) a block re-opens at most, and how
// many bytes of attributes they may carry between them.
inline constexpr std::size_t max_reopened = 3;
inline constexpr std::size_t max_reopened_bytes = 512;

// The text without each start tag that would open an element deeper than `limit`, and without
// that element's end tag; the content stays. Void elements and those whose end tag may be left
// out do not count. Formatting elements left open past `max_reopened` (or `max_reopened_bytes`)
// are closed where a block starts or ends, the newest first. A page within the limits comes back
// unchanged.
std::string cap_nesting(std::string text, std::size_t limit = max_depth);

}  // namespace web::html
