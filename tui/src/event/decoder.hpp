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
    // Whether a paste ended at a pause and its end marker has not come yet: the rest of it may
    // still arrive (a slow link pauses inside a paste too).
    bool may_go_on() const { return continuing_; }
    // Whether a pause of `open_pause` without a byte would change anything (`end_open` is then
    // to be called): something is open, or a paste that may go on has not paused since the last
    // read.
    bool awaits_pause() const { return is_open() || (continuing_ && !quiet_); }
    // The input paused for `open_pause`. An open paste is delivered as it stands, marked as cut
    // (as at its limit), and may go on: until its end marker comes, what is read is the rest of
    // its text (line breaks included, never a submit or a choice), except a read that is one key
    // without text (Ctrl+C, Esc, an arrow), which is that key, and a read that is a lone Enter
    // after a further pause, which is Enter. An open string or sequence is dropped, and the bytes
    // after the pause are keys again.
    std::vector<Event> end_open();
    bool kitty() const { return kitty_; }

  private:
    // What the decoder is dropping: nothing, the rest of a control string or sequence, or a paste
    // past its limit.
    enum class Dropping { Nothing, String, Sequence, Paste };

    // How many bytes at the start of `rest` the dropping takes; it ends when they include its end.
    std::size_t drop(std::string_view rest);
    // Decodes the buffer; `after_paste`: a paste's end marker came just before it in this read.
    void decode(std::vector<Event>& events, bool after_paste);
    // How a read while a paste may go on left it: still open, ended by its end marker, or ended
    // by the start of a new paste (its end was lost). Once ended, the buffer holds what followed.
    enum class Continued { Open, AfterEnd, AtNewPaste };
    Continued go_on(std::string_view bytes, std::vector<Event>& events);
    // Delivers text of a paste that goes on, up to the paste's limit.
    void paste_on(std::string_view text, std::vector<Event>& events);

    std::string buffer_;
    std::size_t paste_scan_ = 0;
    std::size_t escapes_ = 0;  // how many ESC bytes the buffer starts with
    Dropping dropping_ = Dropping::Nothing;
    bool kitty_ = false;
    // A paste that ended at a pause may go on; the buffer then holds what may be the start of its
    // end marker or of a character.
    bool continuing_ = false;
    bool quiet_ = false;        // and the input paused again since the last read
    bool lone_escape_ = false;  // the buffer is an ESC that came as a read of its own
    std::size_t pasted_ = 0;    // bytes of its text delivered so far
};

}  // namespace tui::event::decoder
