/*
 * Splits an export argument into a file path and a format. The format comes from the whole
 * argument, else its first word, else its last, else the extension of the path.
 */
#include "bin/export/target.hpp"

#include <filesystem>

#include "core/text.hpp"

namespace korvel::export_ {

namespace {

// Format names, without regard to ASCII case.
std::optional<Format> format_named(std::string_view name) {
    std::string lower(name);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "markdown" || lower == "md") return Format::Markdown;
    if (lower == "json") return Format::Json;
    return std::nullopt;
}

// The length of the white-space characters that begin `text`.
std::size_t space_length(std::string_view text) {
    return text.size() - core::text::trim_start(text).size();
}

}  // namespace

Target target(std::string_view argument) {
    auto text = core::text::trim(argument);
    if (auto format = format_named(text)) return {std::nullopt, *format};

    std::optional<Format> format;
    std::string_view path = text;
    std::size_t first = 0;
    // This stops at the first white space and the loop below at the final one, so a path may
    // contain spaces: `my notes json` gives the path `my notes`.
    while (first < text.size() && space_length(text.substr(first)) == 0)
        ++first;
    if (first < text.size()) {
        std::size_t last = text.size();
        while (last-- > 0 && space_length(text.substr(last)) == 0) {
        }
        auto after = text.substr(last);
        after.remove_prefix(space_length(after));
        // The first word is tried before the last: `json md` means JSON written to a file named
        // `md`.
        if ((format = format_named(text.substr(0, first))))
            path = core::text::trim_start(text.substr(first));
        else if ((format = format_named(after)))
            path = core::text::trim_end(text.substr(0, last));
    }

    Target target;
    if (!path.empty()) target.path = std::string(path);
    // A named format beats the extension, so `json a.md` stays JSON.
    if (format)
        target.format = *format;
    else if (target.path) {
        auto extension = std::filesystem::path(*target.path).extension().string();
        // substr drops the dot; an unknown extension such as `.txt` means Markdown.
        if (!extension.empty())
            target.format = format_named(extension.substr(1)).value_or(Format::Markdown);
    }
    return target;
}

}  // namespace korvel::export_
