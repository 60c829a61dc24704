/*
 * Turns key names, text and mouse events into the byte strings that a terminal program reads. A
 * key goes through two steps: parse() makes a KeyPress from text such as "Ctrl+Up", and
 * key_bytes() encodes that press under the current Modes. Text goes through text_bytes(), which
 * paste_bytes() also uses before it adds markers. mouse_bytes() first decides whether the mode
 * reports the event, then builds a button code, then writes it in the chosen encoding. No state is
 * kept between calls, so the caller must pass the modes in force at the time of sending.
 */
#include "extensions/termemu/input.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace termemu::input {
namespace {

constexpr char ESC = '\x1b';

// The result is a view into `text` and lives no longer than it; a text of nothing but space gives
// an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Changes A to Z alone, so the bytes of a multi-byte UTF-8 character pass through unharmed.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// U8_APPEND_UNSAFE checks neither the character nor the buffer, so `c` must be a valid code point;
// four bytes then suffice.
std::string utf8(char32_t c) {
    std::array<char, U8_MAX_LENGTH> buffer{};
    int length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer.data()), length,
                     static_cast<UChar32>(c));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The one scalar value that `text` holds, if it holds exactly one.
std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    UChar32 c = 0;
    // U8_NEXT gives a negative value for malformed UTF-8. An offset short of the length means that
    // more follows: an "e" with a separate combining accent is two scalar values and is refused.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0 || offset != length) return std::nullopt;
    return static_cast<char32_t>(c);
}

// Expects a name already in lower case, as parse() passes it. Table names have two or more
// characters, so a single character never matches here and is left to single_character().
std::optional<Key> named_key(const std::string& name) {
    static const std::vector<std::pair<std::string_view, Key>> names = {
        {"enter", key::Enter{}},     {"return", key::Enter{}},
        {"tab", key::Tab{}},         {"escape", key::Escape{}},
        {"esc", key::Escape{}},      {"backspace", key::Backspace{}},
        {"insert", key::Tilde{2}},   {"ins", key::Tilde{2}},
        {"delete", key::Tilde{3}},   {"del", key::Tilde{3}},
        {"pageup", key::Tilde{5}},   {"pgup", key::Tilde{5}},
        {"pagedown", key::Tilde{6}}, {"pgdn", key::Tilde{6}},
        {"up", key::Cursor{'A'}},    {"arrowup", key::Cursor{'A'}},
        {"down", key::Cursor{'B'}},  {"arrowdown", key::Cursor{'B'}},
        {"right", key::Cursor{'C'}}, {"arrowright", key::Cursor{'C'}},
        {"left", key::Cursor{'D'}},  {"arrowleft", key::Cursor{'D'}},
        {"home", key::Cursor{'H'}},  {"end", key::Cursor{'F'}},
        {"space", char32_t{' '}},    {"spacebar", char32_t{' '}},
        {"plus", char32_t{'+'}},
    };
    for (const auto& [n, key] : names)
        if (n == name) return key;
    if (name.size() >= 2 && name[0] == 'f') {
        unsigned number = 0;
        auto digits = std::string_view(name).substr(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The number must take up all of the rest, so "f5x" is no key, and neither are "f0" and
        // "f13".
        if (error == std::errc{} && end == digits.data() + digits.size() && number >= 1 &&
            number <= 12) {
            static constexpr std::array<char, 4> ss3 = {'P', 'Q', 'R', 'S'};
            // The codes have gaps at 16 and 22, hence a table rather than a sum: F5 is tilde[0],
            // 15, and F6 is tilde[1], 17.
            static constexpr std::array<int, 8> tilde = {15, 17, 18, 19, 20, 21, 23, 24};
            if (number <= 4) return key::Function{ss3[number - 1]};
            return key::Tilde{tilde[number - 5]};
        }
    }
    return std::nullopt;
}

// Splits at each "+" but keeps a final "+" that is itself the key: "Ctrl++" is cut to "Ctrl", and
// "+" is added back as the last part. The result has at least one part even for an empty text,
// which parse() relies on when it takes back(). "Ctrl+" ends in an empty part, which parse()
// reports as naming no key.
std::vector<std::string_view> split_parts(std::string_view whole) {
    std::vector<std::string_view> parts;
    if (whole == "+") return {whole};
    auto rest = whole;
    bool plus_key = whole.size() > 1 && whole.ends_with("++");
    if (plus_key) rest = whole.substr(0, whole.size() - 2);
    for (;;) {
        auto at = rest.find('+');
        parts.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + 1);
    }
    if (plus_key) parts.push_back("+");
    return parts;
}

std::optional<char> ctrl_byte(char32_t c) {
    // The low five bits of a letter are its control code, the same for both cases: 'c' is 0x63 and
    // 'C' is 0x43, and both give 0x03.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return static_cast<char>(c & 0x1F);
    // The digits 2 to 8 share the codes of the symbols beside them, so Ctrl+3 sends the same byte
    // as Ctrl+[, which is ESC.
    switch (c) {
        case ' ':
        case '2':
        case '@':
            return '\x00';
        case '3':
        case '[':
            return '\x1b';
        case '4':
        case '\\':
            return '\x1c';
        case '5':
        case ']':
            return '\x1d';
        case '6':
        case '^':
            return '\x1e';
        case '7':
        case '/':
        case '_':
            return '\x1f';
        case '8':
        case '?':
            return '\x7f';
        default:
            return std::nullopt;
    }
}

// Upper case can be longer than one character; the first alone is sent, so 'ß', whose upper case
// is "SS", gives "S".
std::string upper_first(char32_t c) {
    icu::UnicodeString upper(static_cast<UChar32>(c));
    upper.toUpper();
    if (upper.isEmpty()) return utf8(c);
    return utf8(static_cast<char32_t>(upper.char32At(0)));
}

// Alt is sent as an ESC before the bytes of the key. Cursor, Function and Tilde keys don't come
// through here, since they carry Alt inside their modifier number.
std::string with_alt(bool alt, std::string bytes) {
    if (alt) bytes.insert(bytes.begin(), ESC);
    return bytes;
}

}  // namespace

// The last part is the key and the parts before it are modifiers, in whatever order. The key is
// resolved first, so when both a key and a modifier are unknown, the error is about the key.
// Spaces around each part are ignored, which is why the space bar has to be given by name.
core::Result<KeyPress> parse(std::string_view text) {
    auto whole = trim(text);
    auto parts = split_parts(whole);
    auto last = parts.back();
    if (trim(last).empty()) return core::fail(fmt::format("`{}` names no key", whole));
    auto name = trim(last);
    KeyPress press{char32_t{0}};
    if (auto key = named_key(ascii_lower(name)))
        press.key = *key;
    else if (auto c = single_character(name))
        press.key = *c;
    else
        return core::fail(fmt::format(
            "unknown key `{}`; use a character or a name such as Enter, Tab, Escape, Up, "
            "PageDown, or F5",
            last));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto modifier = ascii_lower(trim(parts[i]));
        if (modifier == "shift")
            press.shift = true;
        else if (modifier == "ctrl" || modifier == "control")
            press.ctrl = true;
        else if (modifier == "alt" || modifier == "option" || modifier == "meta")
            press.alt = true;
        else
            return core::fail(fmt::format("`{}` in `{}` is not a modifier; use Shift, Ctrl, or Alt",
                                          parts[i], whole));
    }
    return press;
}

core::Result<std::string> key_bytes(const KeyPress& press, const Modes& modes) {
    // The xterm modifier number, one plus a bit for each modifier: Ctrl+Shift gives 1 + 1 + 4 = 6,
    // so Ctrl+Shift+Up becomes ESC [1;6A.
    int m = 1 + (press.shift ? 1 : 0) + (press.alt ? 2 : 0) + (press.ctrl ? 4 : 0);
    bool modified = m > 1;
    auto csi = [](std::string rest) { return std::string(1, ESC) + rest; };
    return std::visit(
        [&](const auto& key) -> core::Result<std::string> {
            using K = std::decay_t<decltype(key)>;
            // Enter, Tab, Escape and Backspace have no field for the modifier number. Alt adds its
            // ESC, Shift changes Tab alone and Ctrl changes Backspace alone; other modifiers are
            // dropped, so Ctrl+Enter sends the same CR as Enter.
            if constexpr (std::is_same_v<K, key::Enter>)
                return with_alt(press.alt, "\r");
            else if constexpr (std::is_same_v<K, key::Tab>)
                return with_alt(press.alt, press.shift ? csi("[Z") : "\t");
            else if constexpr (std::is_same_v<K, key::Escape>)
                return with_alt(press.alt, std::string(1, ESC));
            else if constexpr (std::is_same_v<K, key::Backspace>)
                return with_alt(press.alt, press.ctrl ? "\x08" : "\x7f");
            else if constexpr (std::is_same_v<K, key::Tilde>)
                return modified ? csi(fmt::format("[{};{}~", key.code, m))
                                : csi(fmt::format("[{}~", key.code));
            else if constexpr (std::is_same_v<K, key::Cursor>) {
                // The application cursor mode matters for unmodified keys alone: Up is then ESC O
                // A instead of ESC [ A, while Shift+Up is ESC [1;2A in both modes.
                if (modified) return csi(fmt::format("[1;{}{}", m, key.letter));
                return csi(std::string(1, modes.application_cursor ? 'O' : '[') + key.letter);
            } else if constexpr (std::is_same_v<K, key::Function>)
                return modified ? csi(fmt::format("[1;{}{}", m, key.letter))
                                : csi(fmt::format("O{}", key.letter));
            else {
                char32_t c = key;
                // Ctrl is looked at before Shift, which then has no effect: Ctrl+Shift+a sends
                // 0x01 just as Ctrl+a does.
                if (press.ctrl) {
                    auto byte = ctrl_byte(c);
                    if (!byte)
                        return core::fail(fmt::format("Ctrl+{} has no terminal encoding", utf8(c)));
                    // Built from a count and a character because the byte can be NUL, as for
                    // Ctrl+Space; a C string would end there and send nothing.
                    return with_alt(press.alt, std::string(1, *byte));
                }
                if (press.shift) return with_alt(press.alt, upper_first(c));
                return with_alt(press.alt, utf8(c));
            }
        },
        press.key);
}

std::string text_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The pair is taken together so that it makes one Enter and not two. A CR without an LF
        // after it falls through to the last branch and stays: "a\r\nb\n" becomes "a\rb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\r';
            ++i;
        } else if (text[i] == '\n') {
            out += '\r';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string paste_bytes(std::string_view text, const Modes& modes) {
    auto bytes = text_bytes(text);
    if (!modes.bracketed_paste) return bytes;
    // An end marker inside the text would end the paste early and type the rest; taking one out
    // can join another, so until none is left.
    constexpr std::string_view end = "\x1b[201~";
    // The search goes back by one marker length after each removal, since a joined marker starts
    // before the gap. With ESC [20, a whole marker, then 1~, the first is found at 4; its removal
    // leaves a marker at 0, found because the search restarts there.
    for (auto at = bytes.find(end); at != std::string::npos;
         at = bytes.find(end, at < end.size() ? 0 : at - end.size()))
        bytes.erase(at, end.size());
    return "\x1b[200~" + bytes + std::string(end);
}

// An empty string is a success that means there is nothing to send, while a failure means that the
// event cannot be sent at all. Rows and columns are one-based, as in MouseReport.
core::Result<std::string> mouse_bytes(const MouseReport& report, const Modes& modes) {
    int code = report.button;
    switch (modes.mouse) {
        case MouseMode::None:
            return core::fail(
                "the program has not enabled mouse reporting, so the terminal sends no mouse "
                "events");
        case MouseMode::Press:
            // Drops wheel events as well as releases and motion, since their kind is not Press.
            if (report.kind != MouseKind::Press) return std::string();
            break;
        case MouseMode::PressRelease:
            if (report.kind == MouseKind::Motion) return std::string();
            break;
        case MouseMode::ButtonMotion:
            // Button 3 stands for no button held, so moves without a drag are left out in this
            // mode.
            if (report.kind == MouseKind::Motion && report.button == 3) return std::string();
            break;
        case MouseMode::AnyMotion:
            break;
    }
    // The Press mode sends the bare button number, without the modifier bits added below.
    if (modes.mouse != MouseMode::Press) {
        switch (report.kind) {
            case MouseKind::Press:
                break;
            case MouseKind::Release:
                // Only the SGR form tells a release by its final letter, so it can keep the
                // button; in the others code 3 means a release of an unnamed button.
                if (modes.encoding != MouseEncoding::Sgr) code = 3;
                break;
            case MouseKind::Motion:
                code = report.button + 32;
                break;
            case MouseKind::Wheel:
                code = 64 + report.button;
                break;
        }
        // The bits add up with the offsets above: Ctrl with the wheel turned down is 64 + 1 + 16 =
        // 81.
        code += (report.shift ? 4 : 0) + (report.alt ? 8 : 0) + (report.ctrl ? 16 : 0);
    }
    switch (modes.encoding) {
        case MouseEncoding::Sgr:
            return fmt::format("\x1b[<{};{};{}{}", code, report.column, report.row,
                               report.kind == MouseKind::Release ? 'm' : 'M');
        case MouseEncoding::Utf8: {
            // Values are sent with 32 added, and 2015 + 32 = 2047 is the last code point that
            // takes two bytes in UTF-8.
            if (report.row >= 2016 || report.column >= 2016)
                return core::fail(
                    "the mouse encoding of the program cannot report rows or columns past 2015");
            return "\x1b[M" + utf8(static_cast<char32_t>(code + 32)) +
                   utf8(static_cast<char32_t>(report.column + 32)) +
                   utf8(static_cast<char32_t>(report.row + 32));
        }
        case MouseEncoding::Default:
            // Here each value has a single byte: 223 + 32 = 255 is the largest that fits.
            if (report.row >= 224 || report.column >= 224)
                return core::fail(
                    "the mouse encoding of the program cannot report rows or columns past 223");
            return std::string{ESC,
                               '[',
                               'M',
                               static_cast<char>(code + 32),
                               static_cast<char>(report.column + 32),
                               static_cast<char>(report.row + 32)};
    }
    // Each encoding returns above, so this is reached only by a value outside the enum.
    std::abort();
}

}  // namespace termemu::input
