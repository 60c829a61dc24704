#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// An unsigned 64-bit decimal number with an optional leading "+" and nothing else around it.
std::optional<std::uint64_t> unsigned_number(std::string_view text);

// Text from outside (a model, a server, a workspace file) made safe to show on a terminal: the
// control characters other than tab and line feed (C0, DEL, C1) and the bidirectional formatting
// characters are written as visible escapes, so that nothing can move the cursor, set the
// clipboard or reorder what is shown. Carriage return becomes "\r", every other one "\u{…}" with
// its code point in lowercase hexadecimal ("\u{1b}" for ESC). Bytes that are not UTF-8 become
// U+FFFD, since a lone 0x9B is a control sequence introducer to some terminals.
std::string escape_controls(std::string_view text);
// The same for text that must stay on one line (a name in a list, a quote in a message): line
// feeds too become "\n".
std::string escape_line(std::string_view text);

// The refusal of outside text that is to name a file or reach the system as a program, an
// argument or a variable, when it holds a NUL byte: the system would take the text as ending
// there and act on something other than what it names. "{what} `{text}` contains a NUL byte",
// the text with its controls escaped; none for text without one.
std::optional<std::string> refuse_nul(std::string_view what, std::string_view text);

// The same over text that arrives in pieces: a character split between two pieces is escaped
// (or kept) whole.
class ControlEscaper {
  public:
    // The escaped text of everything up to the last complete character.
    std::string feed(std::string_view piece);
    // What an unfinished character at the end leaves.
    std::string finish();

  private:
    std::string carry_;
};

}  // namespace core::text
