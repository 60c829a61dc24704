#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "tui/src/event/key.hpp"

namespace tui::event {

// The text of a bracketed paste.
struct Paste {
    std::string text;
    friend bool operator==(const Paste&, const Paste&) = default;
};

// A cursor-position report.
struct Cursor {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// A new console window size.
struct Resize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
};

// What the interface's event channel carries.
using Event = std::variant<Key, Paste, Cursor, Resize>;

}  // namespace tui::event
