#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/session.hpp"

// Images that the user attaches to a prompt, recognised by their content, never by a file name.
namespace tui::image {

// Image files and clipboard images are read up to this size (20 MiB).
inline constexpr std::size_t max_size = 20 * 1024 * 1024;

// "image/png", "image/jpeg", "image/gif" or "image/webp", by the data's signature.
std::optional<std::string_view> media_type(std::span<const std::uint8_t> bytes);

// The bytes with their media type; none when they are not one of those images.
std::optional<core::session::File> file(std::vector<std::uint8_t> bytes);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hex_digit(char c);

}  // namespace tui::image
