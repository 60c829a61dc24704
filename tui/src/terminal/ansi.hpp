#pragma once

#include <cstdint>
#include <string>

// Cursor movement for drawing in place.
namespace tui::terminal::ansi {

// n rows up or down; nothing for 0.
std::string up(std::uint16_t n);
std::string down(std::uint16_t n);
// To the 1-based column n.
std::string column(std::uint16_t n);

}  // namespace tui::terminal::ansi
