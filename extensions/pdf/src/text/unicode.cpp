#include "extensions/pdf/src/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "extensions/common/src/chars.hpp"

namespace pdf::text::unicode {

namespace chars = extension_common::chars;

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_lowercase(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_cjk(char32_t c) {
    auto code = static_cast<UChar32>(c);
    // Script_Extensions, so that the prolonged sound mark and the ideographic full stop count.
    for (UScriptCode script : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL}) {
        if (uscript_hasScript(code, script)) return true;
    }
    return u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH) == U_EA_FULLWIDTH;
}

bool is_blank(std::string_view text) {
    bool blank = true;
    chars::each(text, [&](char32_t c) { blank = blank && is_white_space(c); });
    return blank;
}

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    chars::each(text, [&](char32_t) { ++n; });
    return n;
}

}  // namespace pdf::text::unicode
