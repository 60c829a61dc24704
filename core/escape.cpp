#include "core/text.hpp"

#include <utility>

#include <fmt/format.h>

namespace core::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_escaped(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
           c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void put_escape(std::string& out, char32_t c) {
    if (c == '\r')
        out += "\\r";
    else
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

// The length of a well-formed sequence led by `lead`, or 0 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `byte` may stand at `position` (1-based) of a sequence led by `lead`.
bool continues(unsigned char lead, std::size_t position, unsigned char byte) {
    if (position == 1) {
        if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
        if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
        if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
        if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
    }
    return byte >= 0x80 && byte <= 0xBF;
}

// Escapes `text` into `out`; with `partial`, an unfinished sequence at the end is left unread
// and its length returned.
std::size_t escape_into(std::string& out, std::string_view text, bool partial) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t plain = i;
        while (plain < text.size() && byte(plain) >= 0x20 && byte(plain) < 0x7F)
            ++plain;
        out.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size()) break;

        unsigned char lead = byte(i);
        std::size_t length = sequence_length(lead);
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t good = 1;
        while (good < length && i + good < text.size() && continues(lead, good, byte(i + good)))
            ++good;
        if (good < length) {
            if (partial && i + good == text.size()) return text.size() - i;
            out += replacement;  // a maximal subpart stands for one replacement
            i += good;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = c << 6 | (byte(i + k) & 0x3F);
        if (is_escaped(c))
            put_escape(out, c);
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return 0;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(out, text, false);
    return out;
}

std::string escape_line(std::string_view text) {
    std::string out;
    for (char c : escape_controls(text)) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string ControlEscaper::feed(std::string_view piece) {
    std::string out;
    if (carry_.empty()) {
        std::size_t left = escape_into(out, piece, true);
        carry_.assign(piece.substr(piece.size() - left));
        return out;
    }
    std::string text = std::move(carry_) + std::string(piece);
    std::size_t left = escape_into(out, text, true);
    carry_ = text.substr(text.size() - left);
    return out;
}

std::string ControlEscaper::finish() {
    std::string out;
    escape_into(out, std::exchange(carry_, {}), false);
    return out;
}

}  // namespace core::text

namespace core::text {

std::optional<std::string> refuse_nul(std::string_view what, std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    return fmt::format("{} `{}` contains a NUL byte", what, escape_controls(text));
}

}  // namespace core::text
