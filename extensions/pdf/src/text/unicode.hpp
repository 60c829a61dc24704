#pragma once

#include <string_view>

// The character classes that the page text tests, from ICU's properties.
namespace pdf::text::unicode {

bool is_white_space(char32_t c);
// An ASCII letter, or from U+00AA on a character with the Alphabetic property.
bool is_letter(char32_t c);
// a to z, or from U+0080 on a character with the Lowercase property.
bool is_lowercase(char32_t c);
// A character of the scripts written without spaces between words (Han, Hiragana, Katakana,
// Hangul and the punctuation they share), or a full-width form.
bool is_cjk(char32_t c);

// Empty, or only white space.
bool is_blank(std::string_view text);
// The number of characters (Unicode scalar values).
std::size_t count(std::string_view text);

}  // namespace pdf::text::unicode
