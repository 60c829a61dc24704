#include "core/text.hpp"

#include <charconv>
#include <cstdint>

namespace core::text {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// The length of the white-space character at the start of `text`, or 0.
std::size_t space_at(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) return 0;
    if (byte(0) < 0x80) return is_white_space(byte(0)) ? 1 : 0;
    // Leads 0xC0 and 0xC1, and 0xE0 before 0xA0, begin overlong forms, which are not UTF-8.
    if (byte(0) >= 0xC2 && byte(0) <= 0xDF && text.size() >= 2 && (byte(1) & 0xC0) == 0x80) {
        std::uint32_t c = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        return is_white_space(c) ? 2 : 0;
    }
    if ((byte(0) & 0xF0) == 0xE0 && text.size() >= 3 && (byte(1) & 0xC0) == 0x80 &&
        (byte(0) != 0xE0 || byte(1) >= 0xA0) && (byte(2) & 0xC0) == 0x80) {
        std::uint32_t c = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;  // no white space needs four bytes
}

// The length of the white-space character that ends `text`, or 0.
std::size_t space_before_end(std::string_view text) {
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        auto tail = text.substr(text.size() - len);
        if (space_at(tail) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    while (std::size_t n = space_at(text))
        text.remove_prefix(n);
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (std::size_t n = space_before_end(text))
        text.remove_suffix(n);
    return text;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace core::text
