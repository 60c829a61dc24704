#include "extensions/pdf/src/text/normalize.hpp"

#include "extensions/common/src/chars.hpp"

namespace pdf::text {

namespace chars = extension_common::chars;

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    chars::each(text, [&](char32_t c) {
        switch (c) {
            case 0x00AD:
                out += '-';
                return;
            case 0xF0B7:
                out += "\u2022";
                return;
            case 0xFB00:
                out += "ff";
                return;
            case 0xFB01:
                out += "fi";
                return;
            case 0xFB02:
                out += "fl";
                return;
            case 0xFB03:
                out += "ffi";
                return;
            case 0xFB04:
                out += "ffl";
                return;
            case 0xFB05:
            case 0xFB06:
                out += "st";
                return;
            default:
                if (!chars::is_control(c)) chars::append(out, c);
        }
    });
    return out;
}

}  // namespace pdf::text
