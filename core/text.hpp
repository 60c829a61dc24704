#pragma once

#include <string_view>

namespace core::text {

// The Unicode White_Space property of one code point.
bool is_white_space(char32_t c);

// Trimming by the Unicode White_Space property, on UTF-8 text; bytes that are not valid UTF-8
// are never taken for white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty, or only white space.
inline bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

}  // namespace core::text
