/*
 * Computes where the cursor lands for a motion, without changing the text or keeping state between
 * calls. `target` picks the case and builds it from small steps: `next` and `previous` move by one
 * decoded character, `line_start` and `line_end` search for newlines, and the word motions test
 * characters with `is_word_char`. Up and Down carry the column over as a count of characters, not
 * bytes.
 */
#include "tui/src/app/editor/motion.hpp"

#include <unicode/uchar.h>

#include "tui/src/text.hpp"

namespace tui::app::editor::motion {

namespace {

char32_t char_at(std::string_view text, std::size_t p) {
    return text::decode(text, p).code;
}

// The number of characters from `start` to `p`.
std::size_t column(std::string_view text, std::size_t start, std::size_t p) {
    std::size_t n = 0;
    for (std::size_t i = start; i < p; i = next(text, i))
        ++n;
    return n;
}

}  // namespace

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t next(std::string_view text, std::size_t p) {
    return p >= text.size() ? text.size() : p + text::decode(text, p).length;
}

// Walks back over continuation bytes (10xxxxxx), at most four bytes in all, then decodes to check
// the guess. For "é" at p = 2 it reaches 0, whose length 2 ends at p; for a stray continuation
// byte after "a" the length is 1, so it steps back a single byte.
std::size_t previous(std::string_view text, std::size_t p) {
    if (p == 0) return 0;
    std::size_t q = p - 1;
    while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80 && p - q < 4)
        --q;
    // Only a lead byte whose sequence ends exactly at p starts the character before p.
    return q + text::decode(text, q).length == p ? q : p - 1;
}

std::size_t line_start(std::string_view text, std::size_t p) {
    if (p == 0) return 0;
    // Searching from p - 1 leaves out a newline at p itself, which belongs to the line it ends. At
    // p = 0 the subtraction would wrap, hence the early return.
    auto at = text.rfind('\n', p - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t line_end(std::string_view text, std::size_t p) {
    auto at = text.find('\n', p);
    return at == std::string_view::npos ? text.size() : at;
}

std::size_t word_right(std::string_view text, std::size_t p) {
    while (p < text.size() && !is_word_char(char_at(text, p)))
        p = next(text, p);
    while (p < text.size() && is_word_char(char_at(text, p)))
        p = next(text, p);
    return p;
}

std::size_t word_left(std::string_view text, std::size_t p) {
    while (p > 0 && !is_word_char(char_at(text, previous(text, p))))
        p = previous(text, p);
    while (p > 0 && is_word_char(char_at(text, previous(text, p))))
        p = previous(text, p);
    return p;
}

std::size_t offset_in_line(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t end = line_end(text, start);
    std::size_t p = start;
    for (; count > 0 && p < end; --count)
        p = next(text, p);
    return p;
}

std::size_t target(std::string_view text, std::size_t p, Motion motion) {
    switch (motion) {
        case Motion::Left:
            return previous(text, p);
        case Motion::Right:
            return next(text, p);
        case Motion::Up: {
            std::size_t start = line_start(text, p);
            if (start == 0) return 0;
            // start - 1 is the newline that ends the line above. In "abcd\nxy" with p = 7, start
            // is 5 and the column 2, so the result is 2.
            return offset_in_line(text, line_start(text, start - 1), column(text, start, p));
        }
        case Motion::Down: {
            std::size_t end = line_end(text, p);
            // With no line below, Down goes to the end of the text, as Up goes to 0 on the first
            // line.
            if (end == text.size()) return text.size();
            return offset_in_line(text, end + 1, column(text, line_start(text, p), p));
        }
        case Motion::WordLeft:
            return word_left(text, p);
        case Motion::WordRight:
            return word_right(text, p);
        case Motion::LineStart:
            return line_start(text, p);
        case Motion::LineEnd:
            return line_end(text, p);
        case Motion::Start:
            return 0;
        case Motion::End:
            return text.size();
    }
    return p;
}

}  // namespace tui::app::editor::motion
