/*
 * Picks the browser program to start, and whether it runs without a window, from environment
 * variables. A set `BROWSER_EXECUTABLE` settles the choice alone; otherwise `locate` runs
 * `on_path` for one name after another, so the order of `names` outranks the order of folders on
 * `PATH`.
 */
#include "extensions/browser/src/discovery.hpp"

#include <string>

#include "core/text.hpp"
#include "platform/env.hpp"

namespace browser::discovery {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
    std::error_code error;
    // The overload with an error code does not throw for a missing or unreadable path; such a path
    // counts as no file.
    return fs::is_regular_file(path, error);
}

std::string trimmed_lower(std::string_view text) {
    std::string result(core::text::trim(text));
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

}  // namespace

std::array<fs::path, 2> candidates(const fs::path& directory, std::string_view name) {
    return {directory / (std::string(name) + ".exe"), directory / std::string(name)};
}

std::optional<fs::path> on_path(std::string_view name) {
    auto path = platform::env::get("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    for (;;) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        if (!entry.empty())
            for (const auto& candidate : candidates(fs::path(entry), name))
                if (is_file(candidate)) return candidate;
        // This test must precede the cut below: without a colon, `colon + 1` wraps to 0 and the
        // loop would never end. "/a::/b" yields "/a", a skipped empty entry and "/b".
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

Discovery locate() {
    if (auto configured = platform::env::get("BROWSER_EXECUTABLE")) {
        if (configured->empty()) return Disabled{};
        // A bare name is looked up; a path, even one to nothing, is taken as it is.
        if (configured->find('/') == std::string::npos)
            if (auto found = on_path(*configured)) return Configured{*found};
        return Configured{fs::path(*configured)};
    }
    // There are no install folders to look in here: the names on PATH decide.
    for (auto name : names)
        if (auto found = on_path(name)) return Found{*found};
    return Missing{};
}

bool headless() {
    auto value = platform::env::get("BROWSER_HEADLESS");
    if (!value) return true;
    auto text = trimmed_lower(*value);
    // Any other value, the empty one included, keeps the window hidden.
    return !(text == "0" || text == "no" || text == "off" || text == "false");
}

}  // namespace browser::discovery
