#pragma once

#include <optional>
#include <string>
#include <string_view>

// Session export: what the export command's argument names, where the file goes, and the two
// document formats.
// (The namespace has a trailing underscore because `export` is a keyword.)
namespace korvel::export_ {

enum class Format { Markdown, Json };

struct Target {
    std::optional<std::string> path;  // as given, not yet resolved
    Format format = Format::Markdown;

    friend bool operator==(const Target&, const Target&) = default;
};

// The format and path that the argument names: a format name alone, before or after a path, or
// a path whose extension is a format name; Markdown when none is named.
Target target(std::string_view argument);

}  // namespace korvel::export_
