/*
 * Turns one SKILL.md into a skill record or a reason for refusing it. Control runs through `read`:
 * it loads the file, cuts out the front matter, parses that into one mapping and pulls the keys
 * from it, by `scalar` for single values and by `metadata_map` for the nested map. Both use
 * `lookup` to find a key and `text` to turn a node into a string. An unreadable file, absent front
 * matter, invalid YAML or a blank description ends the read; other problems are appended to one
 * shared warnings list in the order of the checks, and the skill is kept.
 */
#include "extensions/skill/src/catalog/metadata.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/text.hpp"
#include "extensions/common/src/chars.hpp"
#include "extensions/skill/src/catalog/name.hpp"
#include "extensions/skill/src/file.hpp"
#include "extensions/skill/src/frontmatter.hpp"

namespace skill::catalog::metadata {

namespace {

using local::yaml::Node;
using local::yaml::Type;

// Both limits count characters, and passing one only adds a warning: the text is kept whole.
constexpr std::size_t max_description = 1024;
constexpr std::size_t max_compatibility = 500;

// Counts decoded characters rather than bytes, so `é`, two bytes in UTF-8, counts as one.
std::size_t length(std::string_view text) {
    std::size_t n = 0;
    extension_common::chars::each(text, [&](char32_t) { ++n; });
    return n;
}

// The decimal form of a core-schema integer (decimal with a sign, 0o octal or 0x hexadecimal);
// none beyond the 64-bit ranges.
std::optional<std::string> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    }
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // The largest magnitude accepted: 2^63 for a negative number, so that the smallest signed
    // 64-bit value passes, and 2^64 - 1 otherwise.
    const unsigned __int128 limit =
        negative ? static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1
                 : largest;
    // Before each step the value is at most 2^64 - 1, so multiplying by 16 and adding a digit
    // cannot wrap in 128 bits. For 0x1F it goes 1, then 1 * 16 + 15 = 31.
    unsigned __int128 value = 0;
    for (char c : text) {
        // The tests run from the highest ASCII range down: lowercase letters, capitals, then
        // digits. Characters are not validated here, so the caller must pass text already typed as
        // an integer.
        unsigned digit = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    auto magnitude = static_cast<std::uint64_t>(value);
    // Zero loses its sign: -0 gives "0".
    if (negative && magnitude != 0) return fmt::format("-{}", magnitude);
    return fmt::format("{}", magnitude);
}

// The result points into `mapping` and is valid only as long as that node is. A key matches only
// if it reads as a string.
const Node* lookup(const Node& mapping, std::string_view key) {
    for (const auto& [name, value] : mapping.entries)
        if (name.text == key && local::yaml::type(name) == Type::String) return &value;
    return nullptr;
}

// Pieces between runs of white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    std::string word;
    extension_common::chars::each(text, [&](char32_t c) {
        if (core::text::is_white_space(c)) {
            if (!word.empty()) found.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word is gathered.
            word.clear();
        } else {
            extension_common::chars::append(word, c);
        }
    });
    if (!word.empty()) found.push_back(std::move(word));
    return found;
}

// An absent or null `metadata` gives an empty map silently. Any other non-mapping is dropped with
// a warning, while a bad entry inside the mapping costs only that entry.
std::map<std::string, std::string> metadata_map(const Node& front,
                                                std::vector<std::string>& warnings) {
    std::map<std::string, std::string> map;
    const Node* value = lookup(front, "metadata");
    if (!value || local::yaml::is_null(*value)) return map;
    if (value->kind != Node::Kind::Mapping) {
        warnings.emplace_back("`metadata` is not a mapping and is ignored");
        return map;
    }
    for (const auto& [key, item] : value->entries) {
        auto key_text = text(key);
        auto item_text = text(item);
        if (!key_text || !item_text) {
            warnings.emplace_back("`metadata` values must be strings; others are ignored");
            continue;
        }
        // Keys that differ in YAML can have the same text, such as `1` and "1", or `1` and `0x1`;
        // the later entry then wins.
        map.insert_or_assign(std::move(*key_text), std::move(*item_text));
    }
    return map;
}

}  // namespace

std::optional<std::string> text(const Node& value) {
    switch (local::yaml::type(value)) {
        case Type::String:
        case Type::Float:
            return value.text;
        case Type::Integer:
            // An integer beyond the 64-bit ranges is kept as written instead of being lost.
            if (auto number = decimal(value.text)) return number;
            return value.text;
        case Type::Boolean:
            // The spelling is normalised, so `True` becomes "true".
            return *local::yaml::boolean(value) ? "true" : "false";
        case Type::Null:
        case Type::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> scalar(const Node& mapping, std::string_view key,
                                  std::vector<std::string>& warnings) {
    const Node* value = lookup(mapping, key);
    // Absent and null are tested before `text`, which also gives none for null and would otherwise
    // cause a warning.
    if (!value || local::yaml::is_null(*value)) return std::nullopt;
    auto found = text(*value);
    if (!found) warnings.push_back(fmt::format("`{}` is not a string and is ignored", key));
    return found;
}

std::expected<Read, std::string> read(const std::filesystem::path& path,
                                      std::string_view directory) {
    auto contents = file::read(path);
    if (!contents)
        return std::unexpected(fmt::format("cannot read SKILL.md: {}", contents.error()));
    auto parts = frontmatter::split(*contents);
    if (!parts) return std::unexpected("SKILL.md does not start with YAML front matter");
    auto front = frontmatter::parse(parts->front);
    if (!front)
        return std::unexpected(
            fmt::format("invalid YAML front matter: {}", front.error().message()));

    Read result;
    auto& warnings = result.warnings;
    auto& skill = result.skill;
    auto description = scalar(*front, "description", warnings);
    // Without a description there is no skill, and the warnings gathered so far are discarded with
    // the result.
    if (!description || core::text::is_blank(*description))
        return std::unexpected("`description` is missing or empty");
    skill.description = std::string(core::text::trim(*description));
    skill.path = path;
    auto name = scalar(*front, "name", warnings);
    skill.license = scalar(*front, "license", warnings);
    skill.compatibility = scalar(*front, "compatibility", warnings);
    if (auto tools = scalar(*front, "allowed-tools", warnings)) skill.allowed_tools = words(*tools);

    // A declared name is kept even when it breaks the rules. An empty string counts as declared,
    // so it does not fall back to the folder's name.
    if (name) {
        skill.name = std::move(*name);
        for (auto& problem : name::problems(skill.name, directory))
            warnings.push_back(std::move(problem));
    } else {
        warnings.emplace_back("`name` is missing, so the directory name is used");
        skill.name = std::string(directory);
    }
    if (length(skill.description) > max_description)
        warnings.push_back(
            fmt::format("`description` is longer than {} characters", max_description));
    if (skill.compatibility) {
        auto n = length(*skill.compatibility);
        // Only a declared value is checked: an absent key passes silently, while an empty string
        // has length 0 and is warned about.
        if (n == 0 || n > max_compatibility)
            warnings.push_back(
                fmt::format("`compatibility` must have 1 to {} characters", max_compatibility));
    }
    skill.metadata = metadata_map(*front, warnings);
    return result;
}

}  // namespace skill::catalog::metadata
