#pragma once

#include <cstdint>

namespace tui::event {

// A character key, or one of the special keys.
enum class KeyCode : std::uint8_t {
    Char,
    Enter,
    Tab,
    Backspace,
    Delete,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
};

struct Key {
    KeyCode code = KeyCode::Char;
    char32_t character = 0;  // for KeyCode::Char
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool super = false;

    static Key of(char32_t c) { return Key{KeyCode::Char, c}; }
    static Key of(KeyCode code) { return Key{code}; }

    Key with_shift() const {
        Key key = *this;
        key.shift = true;
        return key;
    }
    Key with_alt() const {
        Key key = *this;
        key.alt = true;
        return key;
    }
    Key with_ctrl() const {
        Key key = *this;
        key.ctrl = true;
        return key;
    }
    Key with_super() const {
        Key key = *this;
        key.super = true;
        return key;
    }

    friend bool operator==(const Key&, const Key&) = default;
};

// The modifier flags of a terminal modifier parameter m (xterm and kitty: 1 + the bits shift 1,
// alt 2, ctrl 4, super 8, meta 32 (taken as alt)); 0 or none means no modifiers.
Key with_modifiers(Key key, std::uint32_t parameter);

}  // namespace tui::event
