/*
 * Parses the table of file types line by line into definitions sorted by name, and keeps the
 * parsed built-in table for the life of the process.
 */
#include "extensions/fs/src/types.hpp"

#include <algorithm>

namespace fs::types {

namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    while (!text.empty()) {
        auto end = text.find(' ');
        // A leading or doubled blank gives an empty piece, which is dropped here.
        if (end != 0) result.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace

std::vector<Definition> parse(std::string_view table) {
    std::vector<Definition> definitions;
    while (!table.empty()) {
        auto end = table.find('\n');
        auto line = table.substr(0, end);
        // The last line may lack its line feed; `npos + 1` would wrap to 0 and the loop would not
        // end.
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto tab = line.find('\t');
        if (line.empty() || line.starts_with('#') || tab == std::string_view::npos) continue;
        auto globs = words(line.substr(tab + 1));
        // Two names before the tab make two definitions, each with its own copy of the globs.
        for (auto& name : words(line.substr(0, tab)))
            definitions.push_back(Definition{std::move(name), globs});
    }
    // Stable, so definitions that share a name keep their table order.
    std::stable_sort(definitions.begin(), definitions.end(),
                     [](const Definition& a, const Definition& b) { return a.name < b.name; });
    return definitions;
}

const std::vector<Definition>& defaults() {
    // Built once and never destroyed: threads may outlive `main`.
    static const auto* table = new std::vector<Definition>(parse(table_text()));
    return *table;
}

}  // namespace fs::types
