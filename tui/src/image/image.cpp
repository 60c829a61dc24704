/*
 * Recognises image data by the signature in its first bytes and pairs those bytes with the media
 * type found; it also turns a hexadecimal digit into its value.
 */
#include "tui/src/image/image.hpp"

#include <algorithm>
#include <string>

namespace tui::image {

namespace {

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view expected) {
    // Without this length check, data shorter than the signature would be read past its end.
    if (bytes.size() < offset + expected.size()) return false;
    return std::equal(
        expected.begin(), expected.end(), bytes.begin() + offset,
        [](char want, std::uint8_t got) { return static_cast<std::uint8_t>(want) == got; });
}

}  // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> media_type(std::span<const std::uint8_t> bytes) {
    if (has_at(bytes, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (has_at(bytes, 0, "\xff\xd8\xff")) return "image/jpeg";
    if (has_at(bytes, 0, "GIF87a") || has_at(bytes, 0, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 lie between the two words and may hold anything, so at least 12 bytes are
    // needed.
    if (has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return "image/webp";
    return std::nullopt;
}

std::optional<core::session::File> file(std::vector<std::uint8_t> bytes) {
    auto type = media_type(bytes);
    if (!type) return std::nullopt;
    return core::session::File{std::string(*type), std::move(bytes)};
}

}  // namespace tui::image
