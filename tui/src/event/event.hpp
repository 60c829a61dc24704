#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/session.hpp"
#include "tui/src/event/key.hpp"
#include "tui/src/reply/update.hpp"

namespace tui::event {

// The text of a bracketed paste; `cut` when only its start is here: it was longer than the
// decoder takes, or (`unended`) its input paused before its end marker came.
struct Paste {
    std::string text;
    bool cut = false;
    bool unended = false;
    friend bool operator==(const Paste&, const Paste&) = default;
};

// An image read from the clipboard, or a message saying why there is none.
struct Image {
    std::variant<core::session::File, std::string> result;  // the image, or why there is none
    friend bool operator==(const Image&, const Image&) = default;
};

// A cursor-position report.
struct Cursor {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// A device status report: the terminal has read all that was written before its request.
struct Status {
    friend bool operator==(const Status&, const Status&) = default;
};

// The size the terminal reports for its text area: the screen it draws on, which can change
// before the terminal tells the console of the new size.
struct ScreenSize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// A new console window size.
struct Resize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
};

// An update of the reply with this id.
struct Reply {
    std::uint64_t id = 0;
    reply::Update update;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// What the interface's event channel carries.
using Event = std::variant<Key, Paste, Image, Cursor, Status, ScreenSize, Resize, Reply>;

}  // namespace tui::event
