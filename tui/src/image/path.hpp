#pragma once

#include <optional>
#include <string_view>

#include "core/session.hpp"

namespace tui::image::path {

// The image that a pasted text names: a path, maybe quoted, or a "file://" URL. None, and the
// paste stays text, unless it names a regular file (not a link) of at most 20 MiB holding a PNG,
// JPEG, GIF or WebP image. Reads the file system.
std::optional<core::session::File> from_path(std::string_view text);

}  // namespace tui::image::path
