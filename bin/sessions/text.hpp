#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The two text forms of the session features: one-line cells and escaped transcript text.
namespace korvel::sessions::text {

// The text on one line: white-space runs become one space, leading and trailing white space
// goes, control and bidirectional formatting characters are dropped; at most `maximum`
// characters (none: no limit), a cut text ending in "…".
std::string single_line(std::string_view text, std::optional<std::size_t> maximum);

// The text with its control and bidirectional formatting characters escaped.
std::string plain(std::string_view text);

}  // namespace korvel::sessions::text
