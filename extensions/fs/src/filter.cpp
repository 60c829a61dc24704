/*
 * Decides which entries a directory walk keeps, by glob patterns and by named file types, and
 * reads the list parameters that carry those names and patterns. Patterns are compiled once when a
 * filter is created, so bad ones fail there and matching itself yields a plain yes or no. An
 * unknown type name leads to an error with a suggestion, found through the type globs first and
 * through edit distance after that.
 */
#include "extensions/fs/src/filter.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/types.hpp"

namespace fs::filter {

namespace {

namespace json = core::json;
namespace stdfs = std::filesystem;

// Shown in the error for an unknown type when no close name is found; it does not limit which
// types are accepted.
constexpr std::array<std::string_view, 12> known_types = {
    "c", "cpp", "go", "java", "js", "json", "markdown", "py", "rust", "toml", "ts", "yaml"};

// Decodes UTF-8 without validating it. For `é`, bytes C3 A9, the length is 2 and the mask 0x1F, so
// 3 shifted by six bits plus 0x29 gives U+00E9. A stray continuation byte stands for itself, and a
// sequence cut off by the end of the text uses the bytes that are there.
std::u32string characters(std::string_view text) {
    std::u32string result;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        length = std::min(length, text.size() - i);
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        result.push_back(c);
        i += length;
    }
    return result;
}

// The last name of a path, taken from its text: the callers ask once per walked entry.
std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// A name that is really a file extension is tried first: `rs` finds each type that lists the glob
// `*.rs`. Edit distance would miss such a type when its name is spelled quite differently.
io::Error unknown(std::string_view name) {
    const auto& definitions = types::defaults();
    std::string wanted = fmt::format("*.{}", name);
    std::vector<std::string_view> by_glob;
    for (const auto& definition : definitions) {
        if (std::find(definition.globs.begin(), definition.globs.end(), wanted) !=
            definition.globs.end()) {
            by_glob.push_back(definition.name);
        }
    }
    if (!by_glob.empty()) {
        return text::invalid_input(
            fmt::format("unknown type `{}`; did you mean {}?", name, text::listed(by_glob, "or")));
    }
    const types::Definition* nearest = nullptr;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const auto& definition : definitions) {
        auto d = distance(name, definition.name);
        // The strict comparison keeps the earliest definition when several are equally near.
        if (d < best) {
            best = d;
            nearest = &definition;
        }
    }
    // One edit is allowed per three characters, and at least one: a name of 8 characters may be 2
    // edits away, a name of 2 characters 1 edit.
    std::size_t threshold = std::max<std::size_t>(1, characters(name).size() / 3);
    if (nearest && best <= threshold) {
        return text::invalid_input(
            fmt::format("unknown type `{}`; did you mean `{}`?", name, nearest->name));
    }
    return text::invalid_input(fmt::format("unknown type `{}`; known types include {}", name,
                                           text::listed(known_types, "and")));
}

}  // namespace

json::Read<OneOrManyKind::Value> OneOrManyKind::read(const json::Node& node,
                                                     const json::Reader& reader) const {
    if (node.kind == json::Node::Kind::String) return Value{node.text};
    // An empty array passes this test, as `all_of` holds for no items, and gives an empty list.
    if (node.kind == json::Node::Kind::Array &&
        std::all_of(node.items.begin(), node.items.end(),
                    [](const json::Node& item) { return item.kind == json::Node::Kind::String; })) {
        Value values;
        values.reserve(node.items.size());
        for (const auto& item : node.items)
            values.push_back(item.text);
        // Strings from an array that is not marked complete are not returned; such a node goes on
        // to the error cases below.
        if (node.complete) return values;
    }
    if (!json::intact(node)) return std::unexpected(reader.syntax());
    return std::unexpected(reader.fault(std::string(expecting()), node.end));
}

// A list is written whatever form was read, so a single string `a` comes back as an array holding
// `a`.
void OneOrManyKind::write(const Value& value, json::Writer& writer) const {
    json::list(json::text).write(value, writer);
}

io::Result<Globs> Globs::build(std::span<const std::string> patterns, bool by_name) {
    std::vector<glob::Glob> names, paths;
    for (const auto& pattern : patterns) {
        auto compiled = TRY(glob::Glob::compile(pattern));
        bool separated = pattern.find_first_of("/\\") != std::string::npos;
        (by_name && !separated ? names : paths).push_back(std::move(compiled));
    }
    Globs globs;
    for (auto& compiled : names)
        globs.name_globs_.add(std::move(compiled));
    for (auto& compiled : paths)
        globs.path_globs_.add(std::move(compiled));
    return globs;
}

io::Result<Globs> Globs::names_or_paths(std::span<const std::string> patterns) {
    return build(patterns, true);
}

io::Result<Globs> Globs::paths(std::span<const std::string> patterns) {
    return build(patterns, false);
}

bool Globs::matches(std::string_view relative, std::string_view full) const {
    if (!name_globs_.empty()) {
        // The name is taken from `full` because `relative` is empty for the searched directory
        // itself, which a name glob may still match.
        auto name = file_name(full);
        if (!name.empty() && name_globs_.matches(name)) return true;
    }
    return !relative.empty() && path_globs_.matches(relative);
}

bool Globs::is_match(std::string_view relative, std::string_view full) const {
    return matches(relative, full);
}

// Shortens both paths by one name per round. For `a/b/c.txt` under `/w` it tests `a/b/c.txt`,
// `a/b` and `a`, then stops without testing `/w`. A glob that matches a directory thus covers what
// lies below it.
bool Globs::is_match_within(std::string_view relative, std::string_view full) const {
    if (name_globs_.empty() && path_globs_.empty()) return false;
    std::string_view level = full;
    while (true) {
        if (matches(relative, level)) return true;
        auto slash = relative.rfind('/');
        if (slash == std::string_view::npos) return false;
        relative = relative.substr(0, slash);
        level = parent(level);
    }
}

io::Result<std::optional<FileTypes>> FileTypes::create(std::span<const std::string> names) {
    // No names means no filter, which differs from a filter that matches nothing.
    if (names.empty()) return std::nullopt;
    const auto& definitions = types::defaults();
    std::vector<const types::Definition*> selected;
    for (const auto& name : names) {
        if (name == "all") {
            for (const auto& definition : definitions)
                selected.push_back(&definition);
            continue;
        }
        auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const types::Definition& d) { return d.name == name; });
        if (found == definitions.end()) return std::unexpected(unknown(name));
        selected.push_back(&*found);
    }
    FileTypes types;
    // The globs of all selected types go into one set, so a file passes when any of the types
    // fits, and naming a type twice changes nothing.
    for (const auto* definition : selected) {
        for (const auto& pattern : definition->globs) {
            auto compiled = glob::Glob::compile(pattern);
            if (!compiled) return std::unexpected(text::invalid_input(compiled.error().message()));
            types.globs_.add(std::move(*compiled));
        }
    }
    return types;
}

bool FileTypes::is_match(std::string_view path) const {
    auto name = file_name(path);
    // Only the last name is judged; a path ending in "/" has an empty one and does not match.
    return !name.empty() && globs_.matches(name);
}

std::size_t distance(std::string_view a_text, std::string_view b_text) {
    auto a = characters(a_text);
    auto b = characters(b_text);
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> table((a.size() + 1) * columns);
    // `cell(i, j)` holds the distance between the first i characters of `a` and the first j of
    // `b`. The first column and row below are pure deletions and insertions.
    auto cell = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return table[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i)
        cell(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        cell(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            auto best =
                std::min({cell(i - 1, j) + 1, cell(i, j - 1) + 1, cell(i - 1, j - 1) + cost});
            // Two neighbouring characters swapped count as one edit: for `sj` and `js`, `cell(2,
            // 2)` becomes `cell(0, 0) + 1`, which is 1 instead of the 2 that two replacements
            // cost.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                best = std::min(best, cell(i - 2, j - 2) + 1);
            }
            cell(i, j) = best;
        }
    }
    return cell(a.size(), b.size());
}

}  // namespace fs::filter
