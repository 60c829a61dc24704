#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/span.hpp"

// Paths in views: a dim directory part before a bold name, optionally linked to the file.
namespace extension_common::view::path {

// The spans of a path: its directory part (up to the last "/" before any trailing ones) in
// dim, when there is one, then the rest in bold; both link to `link` when it is given.
core::Spans path(std::string_view text, const std::optional<std::filesystem::path>& link);

// The file URL of a path: "file://", a "/" unless the path begins with one, then the path with
// "\" as "/" and every byte but ASCII letters, digits and "-./:_~" percent-encoded.
std::string url(const std::filesystem::path& path);

// A link span when there is a URL, else a text span.
core::Span linked(std::string_view text, core::Style style, const std::optional<std::string>& url);

// A path that changes, with the shared directories and names around "{old → new}":
// src/{a.rs → b.rs}, {a → b}/x/f.txt, a.txt → b.txt.
core::Spans change(std::string_view old_text, std::string_view new_text);

}  // namespace extension_common::view::path
