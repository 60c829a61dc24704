#pragma once

#include <string>
#include <string_view>

// Editing a prompt's one-line text.
namespace korvel::console::prompt::edit {

// The text without its last character.
void pop_character(std::string& text);

// Pasted text for one line: carriage returns and line feeds removed.
std::string without_line_breaks(std::string_view text);

// A character as UTF-8.
std::string utf8(char32_t c);

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace korvel::console::prompt::edit
