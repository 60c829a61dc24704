#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/src/event/event.hpp"

// Terminal input bytes to keys, pastes and cursor reports. Free of interface state, so that any
// console reader can feed it.
namespace tui::event::decoder {

// A bracketed paste that has not ended after this many bytes is delivered as it stands, marked as
// cut; the rest of it, up to its end marker, is dropped.
inline constexpr std::size_t paste_limit = 16 * 1024 * 1024;
// A control sequence (CSI) with more parameter bytes than this is dropped up to its final byte.
inline constexpr std::size_t sequence_limit = 4096;
// A paste or a control string that no byte has followed for this long has ended: a terminal that
// dropped its end, or text that only looked like its start, must not swallow the keys after it.
// Far above the gaps within a real paste or a terminal's answer.
inline constexpr std::chrono::milliseconds open_pause{400};

// What the bytes at the start of the input are.
struct Decoded {
    Event event;
    std::size_t length;
};
struct KittyKeyboard {  // the terminal confirmed the kitty keyboard protocol
    std::size_t length;
};
struct Skip {  // bytes that mean nothing here
    std::size_t length;
};
// The start of what is dropped up to its end, however long: a control string (DCS, OSC, APC, PM,
// SOS: a terminal's answer to a query), which ends with ST or BEL, or an overlong control sequence,
// which ends with its final byte.
struct Drop {
    enum class Until { StringEnd, FinalByte };
    std::size_t length;
    Until until;
};
struct Incomplete {};
using Scan = std::variant<Decoded, KittyKeyboard, Skip, Drop, Incomplete>;

// The scan of the bytes at the start of `bytes` (not empty).
Scan token(std::string_view bytes);
// The scan of `bytes`, which start with ESC.
Scan escape(std::string_view bytes);
// The key of a kitty or modifyOtherKeys key number, with the modifiers of the terminal modifier
// parameter `modifiers`; none for numbers that name no key here.
std::optional<Key> text_key(std::uint32_t number, std::uint32_t modifiers);

class Decoder {
  public:
    // The events that the bytes complete, in input order; an incomplete tail waits.
    std::vector<Event> feed(std::string_view bytes);
    // Whether what waits is ESC bytes, perhaps with one "O", "[" or string introducer ("P", "]",
    // "_", "^", "X") after them, which may still become a longer sequence or may be keys of their
    // own. Never once the terminal speaks the
    // kitty protocol, where Esc has a sequence of its own.
    bool has_pending_escape() const;
    // The waiting escape taken as keys, after the caller waited long enough for more.
    std::vector<Event> flush_escape();
    // Whether a paste, a control string or a dropped sequence has begun and not ended.
    bool is_open() const;
    // The open paste, string or sequence taken as ended, after the caller waited `open_pause`
    // without a byte: a paste is delivered as it stands, marked as cut (as at its limit); a
    // string or sequence is dropped; the bytes after the pause are keys again.
    std::vector<Event> end_open();
    bool kitty() const { return kitty_; }

  private:
    // What the decoder is dropping: nothing, the rest of a control string or sequence, or a paste
    // past its limit.
    enum class Dropping { Nothing, String, Sequence, Paste };

    // How many bytes at the start of `rest` the dropping takes; it ends when they include its end.
    std::size_t drop(std::string_view rest);

    std::string buffer_;
    std::size_t paste_scan_ = 0;
    std::size_t escapes_ = 0;  // how many ESC bytes the buffer starts with
    Dropping dropping_ = Dropping::Nothing;
    bool kitty_ = false;
};

}  // namespace tui::event::decoder
