#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Images as the providers take them.
namespace extension_common::image {

// The largest image handed to a model: 3,750,000 bytes.
inline constexpr std::uint64_t max_bytes = 3'750'000;

// The media type of the PNG, JPEG, GIF or WebP image that the bytes begin, recognised by its
// signature alone.
std::optional<std::string_view> media_type(std::string_view bytes);

}  // namespace extension_common::image
