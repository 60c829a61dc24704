/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds the other UTF-8 helpers on that
 * single step. Callers advance by the step's length, which is at least 1 even for invalid input,
 * so their loops always end. The case-blind comparison stands apart and works on bytes.
 */
#include "providers/common/text.hpp"

#include <fmt/format.h>

namespace provider_common::text {

namespace {

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Utf8Step utf8_step(std::string_view bytes) {
    auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {1, true, false, lead};

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, false, 0};
    }

    for (std::size_t i = 1; i < length; ++i) {
        // With E2 82 the input ends at i = 2, so the result is incomplete with length 2.
        if (i >= bytes.size()) return {i, false, true, 0};
        auto byte = static_cast<unsigned char>(bytes[i]);
        // Only the second byte has a narrowed range. The offending byte is not counted, so E2 28
        // gives length 1 and the next step reads 28 as "(".
        if (i == 1 ? !continuation(byte, low, high) : !continuation(byte))
            return {i, false, false, 0};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    return {length, true, false, value};
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && count > 0; --count)
        i += utf8_step(text.substr(i)).length;
    return text.substr(0, i);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto step = utf8_step(bytes.substr(at));
        if (step.valid) {
            at += step.length;
            continue;
        }
        if (step.incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", at);
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, at);
    }
    return std::nullopt;
}

}  // namespace provider_common::text
