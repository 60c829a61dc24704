#include "extensions/web/src/encoding/decode.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

namespace web::encoding {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The standard's UTF-8 decoder: each maximal subpart of a bad sequence is one U+FFFD.
Decoded utf8_decode(std::string_view bytes) {
    Decoded out;
    out.text.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            // Runs of ASCII are copied at once.
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80)
                ++j;
            out.text.append(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        char32_t c = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
            needed = 2;
            c = b & 0xF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
            needed = 3;
            c = b & 0x7;
        } else {
            out.malformed = true;
            append_utf8(out.text, replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool bad = false;
        for (int k = 0; k < needed; ++k, ++j) {
            if (j >= n) {
                bad = true;
                break;
            }
            auto next = static_cast<unsigned char>(bytes[j]);
            if (next < lower || next > upper) {
                bad = true;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            c = (c << 6) | (next & 0x3F);
        }
        if (bad) {
            out.malformed = true;
            append_utf8(out.text, replacement);
        } else {
            out.text.append(bytes.data() + i, j - i);
        }
        i = j;
    }
    return out;
}

Decoded utf16_decode(std::string_view bytes, bool little) {
    Decoded out;
    out.text.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        auto unit = static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
        if (lead) {
            char16_t first = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out.text, 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out.malformed = true;
            append_utf8(out.text, replacement);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.malformed = true;
            append_utf8(out.text, replacement);
        } else {
            append_utf8(out.text, unit);
        }
    }
    if (lead || i < bytes.size()) {
        out.malformed = true;
        append_utf8(out.text, replacement);
    }
    return out;
}

Decoded single_byte_decode(std::string_view bytes, const char16_t* table) {
    Decoded out;
    out.text.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out.text.push_back(byte);
        } else if (char16_t c = table[b - 0x80]) {
            append_utf8(out.text, c);
        } else {
            out.malformed = true;
            append_utf8(out.text, replacement);
        }
    }
    return out;
}

Decoded user_defined_decode(std::string_view bytes) {
    Decoded out;
    for (char byte : bytes) {
        auto b = static_cast<unsigned char>(byte);
        if (b < 0x80)
            out.text.push_back(byte);
        else
            append_utf8(out.text, 0xF780 + b - 0x80);
    }
    return out;
}

// ICU's substitute callback writes the converter's own substitute, U+001A for some: write
// U+FFFD and note it.
void substitute(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;
    *static_cast<bool*>(const_cast<void*>(context)) = true;
    *error = U_ZERO_ERROR;
    const UChar fffd = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, error);
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

Decoded icu_decode(std::string_view bytes, const char* name) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(name, &error));
    // The converters are part of ICU's data; a missing one is a broken installation.
    if (U_FAILURE(error)) std::abort();
    Decoded out;
    ucnv_setToUCallBack(converter.get(), substitute, &out.malformed, nullptr, nullptr, &error);
    std::vector<UChar> units(bytes.size() + 16);
    const char* source = bytes.data();
    const char* source_end = source + bytes.size();
    UChar* target = units.data();
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end,
                   nullptr, true, &error);
    // Every byte makes at most one UTF-16 unit in these encodings, but be safe.
    while (error == U_BUFFER_OVERFLOW_ERROR) {
        std::size_t used = target - units.data();
        units.resize(units.size() * 2);
        target = units.data() + used;
        error = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end,
                       nullptr, true, &error);
    }
    std::size_t length = target - units.data();
    out.text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement;
        }
        append_utf8(out.text, c);
    }
    return out;
}

// The range of the byte after a lead byte.
std::pair<unsigned char, unsigned char> second_range(unsigned char lead) {
    if (lead == 0xE0) return {0xA0, 0xBF};
    if (lead == 0xED) return {0x80, 0x9F};
    if (lead == 0xF0) return {0x90, 0xBF};
    if (lead == 0xF4) return {0x80, 0x8F};
    return {0x80, 0xBF};
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    return !utf8_decode(bytes).malformed;
}

bool incomplete_utf8(std::string_view bytes) {
    if (bytes.empty()) return false;
    auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || bytes.size() >= length) return false;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        auto [low, high] =
            i == 1 ? second_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
        if (b < low || b > high) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

Decoded decode(const Encoding& encoding, std::string_view bytes) {
    switch (encoding.kind) {
        case Kind::Utf8:
            return utf8_decode(bytes);
        case Kind::Utf16le:
            return utf16_decode(bytes, true);
        case Kind::Utf16be:
            return utf16_decode(bytes, false);
        case Kind::SingleByte:
            return single_byte_decode(bytes, encoding.table);
        case Kind::Icu:
            return icu_decode(bytes, encoding.converter);
        case Kind::UserDefined:
            return user_defined_decode(bytes);
        case Kind::Replacement:
            if (bytes.empty()) return {};
            return {"\xEF\xBF\xBD", true};
    }
    std::abort();
}

}  // namespace web::encoding
