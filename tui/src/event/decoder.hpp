#pragma once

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

// A bracketed paste that has not ended after this many bytes is delivered as it stands.
inline constexpr std::size_t paste_limit = 16 * 1024 * 1024;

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
struct Incomplete {};
using Scan = std::variant<Decoded, KittyKeyboard, Skip, Incomplete>;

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
    // Whether what waits is ESC bytes, perhaps with one "O" or "[" after them, which may still
    // become a longer sequence or may be keys of their own. Never once the terminal speaks the
    // kitty protocol, where Esc has a sequence of its own.
    bool has_pending_escape() const;
    // The waiting escape taken as keys, after the caller waited long enough for more.
    std::vector<Event> flush_escape();
    bool kitty() const { return kitty_; }

  private:
    std::string buffer_;
    std::size_t paste_scan_ = 0;
    bool kitty_ = false;
};

}  // namespace tui::event::decoder
