#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Key chords and typed characters as DevTools key events carry them, on the US layout.
namespace browser::keys {

// DevTools modifier bits of key and mouse events.
inline constexpr std::uint32_t ALT = 1;
inline constexpr std::uint32_t CONTROL = 2;
inline constexpr std::uint32_t META = 4;
inline constexpr std::uint32_t SHIFT = 8;

struct Key {
    std::string key;   // the DOM key value
    std::string code;  // the DOM physical key code; empty when unknown
    std::optional<std::string> text;
    std::uint32_t key_code = 0;  // Windows virtual key code
    std::uint32_t location = 0;  // 1 for the (left) modifier keys

    bool operator==(const Key&) const = default;
};

struct Combo {
    std::vector<std::pair<Key, std::uint32_t>> modifiers;  // distinct, in order of appearance
    Key key;
    std::vector<std::string_view> commands;  // editing commands of the key-down event
};

// "Control+Shift+A", "Enter", "pgdn", "F5", "+": the modifiers to hold and the main key.
std::expected<Combo, std::string> parse(std::string_view chord);

// The OR of the modifiers' bits.
std::expected<std::uint32_t, std::string> mask(std::span<const std::string> names);

// The modifier key that the (trimmed) name means, with its bit.
std::optional<std::pair<Key, std::uint32_t>> modifier(std::string_view name);

struct Typed {
    Key key;
    bool needs_shift = false;
};

// The key that types the character, and whether Shift must be held for it.
std::optional<Typed> character(char32_t c);

// The key of a character of the printable table (letters, digits and unshifted symbols).
std::optional<Key> printable(char32_t c);

}  // namespace browser::keys
