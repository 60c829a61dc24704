#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

// The bytes an xterm sends for named keys, typed and pasted text and mouse events, given the
// modes the program has set. Nothing here writes or changes state.
namespace termemu::input {

enum class MouseMode { None, Press, PressRelease, ButtonMotion, AnyMotion };
enum class MouseEncoding { Default, Utf8, Sgr };

// The screen's modes that change what the keys and the mouse send.
struct Modes {
    bool application_cursor = false;
    bool bracketed_paste = false;
    MouseMode mouse = MouseMode::None;
    MouseEncoding encoding = MouseEncoding::Default;
};

namespace key {
struct Enter {};
struct Tab {};
struct Escape {};
struct Backspace {};
struct Tilde {  // sent as CSI code "~"
    int code;
};
struct Cursor {  // an arrow, Home or End
    char letter;
};
struct Function {  // F1 to F4, sent as SS3 letter
    char letter;
};
}  // namespace key

using Key = std::variant<char32_t, key::Enter, key::Tab, key::Escape, key::Backspace, key::Tilde,
                         key::Cursor, key::Function>;

struct KeyPress {
    Key key;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

enum class MouseKind { Press, Release, Motion, Wheel };

struct MouseReport {
    MouseKind kind = MouseKind::Press;
    // left 0, middle 1, right 2, none 3; for the wheel its direction: up 0, down 1, left 2, right 3
    int button = 0;
    std::uint16_t row = 1;  // one-based
    std::uint16_t column = 1;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// A key text such as "Ctrl+Shift+Tab", "F5" or "a".
core::Result<KeyPress> parse(std::string_view text);
core::Result<std::string> key_bytes(const KeyPress& press, const Modes& modes);
// Every CR LF pair and every other LF becomes one CR, so that each line break is an Enter.
std::string text_bytes(std::string_view text);
// The typed bytes, in bracketed-paste markers when the program has asked for them.
std::string paste_bytes(std::string_view text, const Modes& modes);
// Possibly no bytes, when the mode reports nothing for this event.
core::Result<std::string> mouse_bytes(const MouseReport& report, const Modes& modes);

}  // namespace termemu::input
