/*
 * Translates key chords and single characters into the fields of DevTools key events by means of
 * fixed tables. `parse` splits a chord at its plus signs, resolves the leading parts through
 * `modifier`, and tries the last part as an alias, a named key, a function key and a single
 * character, in that order. `character` reduces a shifted symbol to the key it sits on and leaves
 * the rest to `printable`. The functions share only constant tables, and `parse` leaves `commands`
 * empty.
 */
#include "extensions/browser/src/keys.hpp"

#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text.hpp"

namespace browser::keys {

namespace {

struct Modifier {
    std::array<std::string_view, 5> names;  // lower case; empty slots unused
    std::string_view key;
    std::string_view code;
    std::uint32_t key_code;
    std::uint32_t bit;
};

// Input is lowered before the comparison, so a name with a capital letter in this table would
// never match. "ControlOrMeta" always means Control here, whatever the platform.
constexpr std::array<Modifier, 4> MODIFIERS = {{
    {{"alt", "option"}, "Alt", "AltLeft", 18, ALT},
    {{"ctrl", "control", "cmdorctrl", "controlormeta"}, "Control", "ControlLeft", 17, CONTROL},
    {{"meta", "cmd", "command", "win", "super"}, "Meta", "MetaLeft", 91, META},
    {{"shift"}, "Shift", "ShiftLeft", 16, SHIFT},
}};

struct Named {
    std::string_view name;
    std::uint32_t key_code;
};

// Names match without regard to letter case, and the spelling here is what the event carries as
// both key and code. These keys type no text, except Enter, which `parse` gives a carriage return.
constexpr std::array<Named, 16> NAMED = {{
    {"Enter", 13},
    {"Tab", 9},
    {"Escape", 27},
    {"Backspace", 8},
    {"Delete", 46},
    {"Insert", 45},
    {"ArrowUp", 38},
    {"CapsLock", 20},
    {"ArrowDown", 40},
    {"ArrowLeft", 37},
    {"ArrowRight", 39},
    {"Home", 36},
    {"End", 35},
    {"PageUp", 33},
    {"PageDown", 34},
    {"ContextMenu", 93},
}};

// The left side must be lower case. The right side goes on through the later lookups, so it must
// be a name from `NAMED` or a single character: "space" ends at the Space key and "plus" at the
// shifted Equal key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> ALIASES = {{
    {"return", "Enter"},
    {"esc", "Escape"},
    {"del", "Delete"},
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"pgup", "PageUp"},
    {"pgdn", "PageDown"},
    {"space", " "},
    {"spacebar", " "},
    {"plus", "+"},
}};

struct Symbol {
    char32_t character;
    std::string_view code;
    std::uint32_t key_code;
};

// The key codes belong to keys, not characters: the comma has 188, although its character code is
// 44.
constexpr std::array<Symbol, 12> SYMBOLS = {{
    {U'-', "Minus", 189},
    {U'=', "Equal", 187},
    {U'[', "BracketLeft", 219},
    {U']', "BracketRight", 221},
    {U'\\', "Backslash", 220},
    {U';', "Semicolon", 186},
    {U'\'', "Quote", 222},
    {U',', "Comma", 188},
    {U'.', "Period", 190},
    {U'/', "Slash", 191},
    {U'`', "Backquote", 192},
    {U' ', "Space", 32},
}};

// Each shifted symbol and the unshifted character of its key.
constexpr std::array<std::pair<char32_t, char32_t>, 21> SHIFTED = {{
    {U'!', U'1'}, {U'@', U'2'}, {U'#', U'3'},  {U'$', U'4'}, {U'%', U'5'},  {U'^', U'6'},
    {U'&', U'7'}, {U'*', U'8'}, {U'(', U'9'},  {U')', U'0'}, {U'_', U'-'},  {U'+', U'='},
    {U'{', U'['}, {U'}', U']'}, {U'|', U'\\'}, {U':', U';'}, {U'"', U'\''}, {U'<', U','},
    {U'>', U'.'}, {U'?', U'/'}, {U'~', U'`'},
}};

// Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
// stay intact.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A value that is no valid code point, such as a surrogate, gives an empty string.
std::string utf8(char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    return error ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

// The one scalar value that the text consists of.
std::optional<char32_t> single(std::string_view text) {
    std::int32_t offset = 0;
    auto length = static_cast<std::int32_t>(text.size());
    if (length == 0) return std::nullopt;
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, length, c);
    // A negative value means malformed UTF-8, and an offset short of the end means more characters
    // follow. "é" as one code point passes; "ab", or "e" with a combining accent, does not.
    if (c < 0 || offset != length) return std::nullopt;
    return static_cast<char32_t>(c);
}

std::optional<Key> function_key(std::string_view name) {
    if (name.empty() || (name[0] != 'F' && name[0] != 'f')) return std::nullopt;
    auto number = core::text::unsigned_number(name.substr(1));
    if (!number || *number < 1 || *number > 24) return std::nullopt;
    auto label = fmt::format("F{}", *number);
    // F1 to F24 have consecutive key codes from 112: "f5" gets the label "F5" and the code 111 + 5
    // = 116.
    return Key{label, label, std::nullopt, static_cast<std::uint32_t>(111 + *number), 0};
}

// The text as typed with Shift held.
std::string shifted(const std::string& text) {
    auto c = single(text);
    if (!c) return text;
    for (auto [symbol, unshifted] : SHIFTED)
        if (unshifted == *c) return utf8(symbol);
    // Characters without an entry in `SHIFTED` are upper-cased in full, so "ß" becomes "SS", which
    // is why the result is a string. The root locale keeps "i" turning into "I" under a Turkish
    // system setting.
    icu::UnicodeString upper(static_cast<UChar32>(*c));
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

std::string not_modifier_hint() {
    return "use Shift, Control, Alt, Meta, or ControlOrMeta";
}

}  // namespace

std::optional<Key> printable(char32_t c) {
    auto text = utf8(c);
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
        // Both cases share one physical key, whose key code is the capital's character code: "a"
        // gives the text "a" with `KeyA` and 65.
        auto upper = static_cast<char>(c >= U'a' ? c - U'a' + U'A' : c);
        return Key{text, fmt::format("Key{}", upper), text, static_cast<std::uint32_t>(upper), 0};
    }
    if (c >= U'0' && c <= U'9')
        return Key{text, fmt::format("Digit{}", text), text, static_cast<std::uint32_t>(c), 0};
    for (const auto& symbol : SYMBOLS)
        if (symbol.character == c)
            return Key{text, std::string(symbol.code), text, symbol.key_code, 0};
    return std::nullopt;
}

std::optional<Typed> character(char32_t c) {
    for (auto [symbol, unshifted] : SHIFTED) {
        if (symbol != c) continue;
        // The dereference below relies on each unshifted character in `SHIFTED` being a digit or
        // an entry of `SYMBOLS`; a new pair must keep to that. "!" takes `Digit1` and 49 from "1",
        // then gets "!" as its key and text.
        auto key = printable(unshifted);
        key->key = utf8(symbol);
        key->text = key->key;
        return Typed{std::move(*key), true};
    }
    auto key = printable(c);
    if (!key) return std::nullopt;
    return Typed{std::move(*key), c >= U'A' && c <= U'Z'};
}

std::optional<std::pair<Key, std::uint32_t>> modifier(std::string_view name) {
    if (name.empty()) return std::nullopt;
    auto wanted = lower(name);
    for (const auto& row : MODIFIERS)
        for (auto accepted : row.names)
            if (!accepted.empty() && accepted == wanted)
                return std::pair{
                    Key{std::string(row.key), std::string(row.code), std::nullopt, row.key_code, 1},
                    row.bit};
    return std::nullopt;
}

// Repeated names set the same bit once, and an empty list gives 0. Control with Shift gives 2 | 8
// = 10.
std::expected<std::uint32_t, std::string> mask(std::span<const std::string> names) {
    std::uint32_t bits = 0;
    for (const auto& name : names) {
        auto found = modifier(core::text::trim(name));
        if (!found)
            return std::unexpected(
                fmt::format("`{}` is not a modifier; {}", name, not_modifier_hint()));
        bits |= found->second;
    }
    return bits;
}

std::expected<Combo, std::string> parse(std::string_view chord) {
    auto input = core::text::trim(chord);
    std::vector<std::string_view> parts;
    auto split = [&](std::string_view text) {
        for (;;) {
            auto plus = text.find('+');
            parts.push_back(text.substr(0, plus));
            if (plus == std::string_view::npos) break;
            text.remove_prefix(plus + 1);
        }
    };
    // Plus is both the separator and a key. A lone "+" is the key itself, and in "Control++" the
    // last plus is the key while the one before it separates, leaving "Control" and "+".
    if (input == "+") {
        parts.push_back(input);
    } else if (input.ends_with("++")) {
        split(input.substr(0, input.size() - 2));
        parts.push_back("+");
    } else {
        split(input);
    }
    auto last = parts.back();
    auto name = core::text::trim(last);
    // Reached for an empty chord and for one ending in a single plus, such as "Control+".
    if (name.empty()) return std::unexpected(fmt::format("`{}` names no key", input));

    Combo combo;
    std::uint32_t bits = 0;
    for (auto part : std::span(parts).first(parts.size() - 1)) {
        auto found = modifier(core::text::trim(part));
        if (!found)
            return std::unexpected(fmt::format("`{}` in `{}` is not a modifier; {}", part, input,
                                               not_modifier_hint()));
        // "Ctrl+Control+A" holds Control once, so a caller that presses and releases the listed
        // keys does not do so twice.
        if (bits & found->second) continue;
        bits |= found->second;
        combo.modifiers.push_back(std::move(*found));
    }

    std::string resolved(name);
    for (auto [alias, target] : ALIASES)
        if (lower(name) == alias) resolved = target;
    std::optional<Key> key;
    for (const auto& row : NAMED) {
        if (lower(resolved) != lower(row.name)) continue;
        key = Key{std::string(row.name), std::string(row.name), std::nullopt, row.key_code, 0};
        if (row.name == "Enter") key->text = "\r";
        break;
    }
    if (!key) key = function_key(resolved);
    if (!key) {
        // A character outside the US tables, such as "é", still becomes a key: its text is kept,
        // with an empty code and key code 0.
        if (auto c = single(resolved)) {
            if (auto typed = character(*c))
                key = std::move(typed->key);
            else
                key = Key{resolved, "", resolved, 0, 0};
        }
    }
    if (!key)
        return std::unexpected(fmt::format(
            "unknown key `{}`; use a character or a name such as Enter, Tab, Escape, ArrowDown, "
            "or F5",
            last));

    // Shift changes what is typed, not which key is pressed: "Shift+a" gives "A" and "Shift+1"
    // gives "!", with code and key code unchanged. The key value follows only if it equals the
    // text, so Shift+Enter keeps the name "Enter" beside its carriage return.
    if ((bits & SHIFT) && key->text) {
        auto text = shifted(*key->text);
        if (key->key == *key->text) key->key = text;
        key->text = std::move(text);
    }
    combo.key = std::move(*key);
    return combo;
}

}  // namespace browser::keys
