#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Character boundaries in UTF-8 text; a byte that starts no valid sequence counts as one
// character, so no text is ever cut inside a valid one.
namespace korvel::agent::utf8 {

inline bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte length of the character at the start of `text` (0 for an empty text).
inline std::size_t first_length(std::string_view text) {
    if (text.empty()) return 0;
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 1;
    if (length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if (!is_continuation(text[i])) return 1;
    return length;
}

inline std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto n = first_length(text);
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// The first `count` characters of `text`.
inline std::string_view prefix(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (; count > 0 && end < text.size(); --count)
        end += first_length(text.substr(end));
    return text.substr(0, end);
}

// `at` moved back, or forward, to the nearest character boundary.
inline std::size_t floor_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && is_continuation(text[at]))
        --at;
    return at;
}
inline std::size_t ceil_boundary(std::string_view text, std::size_t at) {
    while (at < text.size() && is_continuation(text[at]))
        ++at;
    return at;
}

}  // namespace korvel::agent::utf8
