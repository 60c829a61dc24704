/*
 * Converts between name/value pairs and form text, in both directions and without shared state.
 * Writing encodes each name and value before the separators are added, and reading splits at the
 * separators before it decodes. An escaped "&" or "=" inside a value therefore never acts as a
 * separator.
 */
#include "providers/common/form.hpp"

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "providers/common/text.hpp"

namespace provider_common::form {

namespace {

bool kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // The two digits are the high and low half of one byte: "%41" gives 4 * 16 + 1 = 65,
            // "A".
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;  // a "%" that starts no escape stays as it is
        }
    }
    // Repaired only once all bytes are joined, since one character may span several escapes:
    // "%C3%A9" is a single letter.
    return core::json::utf8::lossy(bytes);
}

}  // namespace

std::string encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (kept(byte))
            out += c;
        else if (byte == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

std::string encode_pairs(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(name) + "=" + encode(value);
    }
    return out;
}

Pairs parse(std::string_view text) {
    Pairs pairs;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        // Without a further "&" the rest becomes empty, which ends the loop after this piece.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first "=" splits, so "a=b=c" gives "a" and "b=c".
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.emplace_back(decode(piece), "");
        else
            pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return pairs;
}

// The pointer leads into `pairs` and is valid only while they live unchanged; null means absent,
// unlike an empty value.
const std::string* first_value(const Pairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return &value;
    return nullptr;
}

}  // namespace provider_common::form
