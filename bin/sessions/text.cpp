/*
 * Reduces text to one bounded line, or escapes it for the transcript. `single_line` decodes one
 * character at a time with `first`, holds white space back until a visible character follows, and
 * counts characters rather than bytes against the limit.
 */
#include "bin/sessions/text.hpp"

#include "core/text.hpp"

namespace korvel::sessions::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The code point at the start of `text` and its byte length; a byte that starts no valid
// sequence is one U+FFFD, as a terminal must never see it raw.
std::pair<char32_t, std::size_t> first(std::string_view text) {
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || length > text.size()) return {0xFFFD, 1};
    // The mask keeps the payload bits of the lead byte: E2 82 AC has length 3, so 0x0F leaves 2,
    // and the two following bytes make it 0x20AC.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) return {0xFFFD, 1};
        c = c << 6 | (byte & 0x3F);
    }
    return {c, length};
}

bool is_dropped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string single_line(std::string_view text, std::optional<std::size_t> maximum) {
    std::string out;
    std::size_t count = 0;
    std::size_t last = 0;  // where the last written character starts
    bool pending = false;
    auto put = [&](std::string_view character) {
        if (maximum && count == *maximum) {
            // The limit shows only when one more character arrives, so the last one gives way to
            // the ellipsis: "abcdefghij" with 5 becomes "abcd…", while "abcde" stays whole.
            if (count > 0) out.resize(last), out += "…";
            return false;
        }
        last = out.size();
        out += character;
        ++count;
        return true;
    };
    while (!text.empty()) {
        auto [c, length] = first(text);
        // A U+FFFD that is really in the text is three bytes long, so length 1 marks a malformed
        // byte.
        auto character = c == 0xFFFD && length == 1 ? replacement : text.substr(0, length);
        text.remove_prefix(length);
        // Must come before `is_dropped`, which would also match tabs and line feeds and so join
        // the words around them.
        if (core::text::is_white_space(c)) {
            pending = count > 0;
            continue;
        }
        if (is_dropped(c)) continue;
        if (pending) {
            pending = false;
            if (!put(" ")) return out;
        }
        if (!put(character)) return out;
    }
    return out;
}

std::string plain(std::string_view text) {
    return core::text::escape_controls(text);
}

}  // namespace korvel::sessions::text
