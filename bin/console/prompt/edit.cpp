/*
 * Edits and checks prompt text as UTF-8 bytes, so that deleting and decoding work on whole
 * characters.
 */
#include "bin/console/prompt/edit.hpp"

#include "tui/src/text.hpp"

namespace korvel::console::prompt::edit {

void pop_character(std::string& text) {
    // Takes continuation bytes (10xxxxxx) off the end until a lead or ASCII byte has gone: for
    // "é", C3 A9, first A9 and then C3.
    while (!text.empty()) {
        unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((last & 0xC0) != 0x80) return;
    }
}

std::string without_line_breaks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    tui::text::append(out, c);
    return out;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Keeps the payload bits of the lead byte: for two bytes the mask is 0x1F, so C3 A9 gives
        // 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length; a lower one is an overlong form, such as
        // C0 80 for 0.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace korvel::console::prompt::edit
