/*
 * Both directions work by swapping symbols around the standard codec in `core::base64`: `encode`
 * rewrites its output and `decode` restores its input.
 */
#include "providers/openai/base64url.hpp"

#include "core/base64.hpp"

namespace openai::base64url {

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string text = core::base64::encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    // For example, the bytes FB FF give "+/8=" in the standard alphabet and "-_8" here.
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        // The standard alphabet's own symbols and padding are not part of this one.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // Four symbols carry three bytes, so one left over holds just 6 bits, less than a byte, and no
    // padding could complete it.
    if (standard.size() % 4 == 1) return std::nullopt;
    while (standard.size() % 4 != 0)
        standard += '=';
    auto bytes = core::base64::decode(standard);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace openai::base64url
