#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Walking UTF-8 text by characters (Unicode scalar values), which is how the views count
// lengths. A byte that does not start a well-formed sequence counts as one character, U+FFFD,
// so that the texts the views build are always valid UTF-8.
namespace extension_common::chars {

inline constexpr char32_t replacement = 0xFFFD;

struct Decoded {
    char32_t value;
    std::size_t length;  // bytes taken from the text
};

// The character at the start of a non-empty text.
Decoded decode(std::string_view text);

void append(std::string& out, char32_t c);

inline std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

// Calls `visit(char32_t)` for each character in order.
template <class Visit>
void each(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        Decoded d = decode(text);
        visit(d.value);
        text.remove_prefix(d.length);
    }
}

// U+0000 to U+001F and U+007F to U+009F.
inline bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The text without its control characters.
std::string without_controls(std::string_view text);

}  // namespace extension_common::chars
