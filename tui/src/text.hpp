#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Terminal column widths and the plain-text operations built on them. Positions are byte offsets
// on character boundaries; widths are terminal columns.
namespace tui::text {

// One decoded character of UTF-8 text: its code point and byte length. A byte that does not
// start a valid sequence decodes as U+FFFD of length 1.
struct Char {
    char32_t code;
    std::size_t length;
};

// The character at `offset` (which must be below the text's size).
Char decode(std::string_view text, std::size_t offset);

// The UTF-8 form of one code point, appended.
void append(std::string& out, char32_t c);

// 0 for controls, combining marks, zero-width characters and variation selectors; 2 for the wide
// (East Asian and emoji) ranges; 1 otherwise.
int char_width(char32_t c);

// The sum of the character widths; escape sequences are not recognised.
std::size_t width(std::string_view text);

// The longest prefix of at most `max_width` columns, with the zero-width characters that follow
// its last character.
std::string_view truncate(std::string_view text, std::size_t max_width);

// Every control character except the line feed becomes one space.
std::string printable(std::string_view text);

// The escape sequence at the start of `text` (which begins with ESC): a control sequence up to
// its final byte, an operating-system command up to BEL or to the string terminator (ESC and the
// character after it), or ESC and one character. Cut short where the text ends.
std::string_view escape_sequence(std::string_view text);

// A line piece of `wrap`: [start, end) of the wrapped text.
struct Segment {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// Plain text broken into lines of at most `max_width` columns, at whitespace where possible.
std::vector<Segment> wrap(std::string_view text, std::size_t max_width);
// `segments`, the wrap of a text, made the wrap of `text`, the same text after one change: the
// bytes [start, start + removed) became [start, start + inserted). Only the pieces around the
// change are wrapped again, so that editing a long text costs what the edit touches.
void rewrap(std::vector<Segment>& segments, std::string_view text, std::size_t max_width,
            std::size_t start, std::size_t removed, std::size_t inserted);

}  // namespace tui::text
