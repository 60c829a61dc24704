#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Cursor motions over the editor's text; positions are byte offsets on character boundaries.
namespace tui::app::editor::motion {

enum class Motion : std::uint8_t {
    Left,
    Right,
    Up,
    Down,
    WordLeft,
    WordRight,
    LineStart,
    LineEnd,
    Start,
    End,
};

// An ASCII letter or digit, "_", or a character that Unicode calls alphabetic or numeric.
bool is_word_char(char32_t c);

std::size_t next(std::string_view text, std::size_t p);
std::size_t previous(std::string_view text, std::size_t p);
std::size_t line_start(std::string_view text, std::size_t p);
std::size_t line_end(std::string_view text, std::size_t p);
std::size_t word_left(std::string_view text, std::size_t p);
std::size_t word_right(std::string_view text, std::size_t p);
// `count` characters after `start`, but not past the end of its line.
std::size_t offset_in_line(std::string_view text, std::size_t start, std::size_t count);
std::size_t target(std::string_view text, std::size_t p, Motion motion);

}  // namespace tui::app::editor::motion
