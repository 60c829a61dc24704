#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/session.hpp"

namespace tui::image::clipboard {

// The clipboard's image, or a message for the user saying why there is none.
using Result = std::variant<core::session::File, std::string>;

// Reads the clipboard's image with the first reader program found on PATH: `wl-paste` under
// Wayland, `xclip` under X. Blocks for up to 5 seconds; never fails with an error value.
Result clipboard();

// Bytes written as pairs of hexadecimal digits, maybe separated by "-", or in the raw-data
// notation '«data TYPE…»'; none when the text is anything else.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace tui::image::clipboard
