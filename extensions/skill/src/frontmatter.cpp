/*
 * Separates a SKILL.md into front matter and body and parses the former into a YAML mapping.
 * `split` works on the raw text alone; its front part then goes to `parse`, which tries `load` on
 * the text as written and, only if that fails, on a copy from `repaired`. `load` also rejects
 * repeated keys, so its callers can take the first match for a key.
 */
#include "extensions/skill/src/frontmatter.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "core/text.hpp"

namespace skill::frontmatter {

namespace {

using local::yaml::Node;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_delimiter(std::string_view line) {
    return core::text::trim_end(line) == "---";
}

// The line that starts at `from`, its line feed included; empty at the end.
std::string_view line_at(std::string_view text, std::size_t from) {
    auto end = text.find('\n', from);
    return text.substr(from, end == std::string_view::npos ? end : end - from + 1);
}

// Keys are the same when they read as the same value: `a` and "a" are, `1` and "1" are not.
core::Result<void> refuse_repeated_keys(const Node& node) {
    // Each mapping gets its own set, so a nested mapping may reuse a key of its parent. The views
    // point into the node's keys, which outlive the set.
    std::set<std::pair<local::yaml::Type, std::string_view>> keys;
    for (const auto& [key, value] : node.entries) {
        if (key.kind == Node::Kind::Scalar &&
            !keys.emplace(local::yaml::type(key), key.text).second)
            return core::fail(
                fmt::format("duplicate key `{}`{}", key.text, local::yaml::place(key.mark)));
        TRY_VOID(refuse_repeated_keys(value));
    }
    for (const auto& item : node.items)
        TRY_VOID(refuse_repeated_keys(item));
    return {};
}

// A line `key: value` whose plain value holds ": " becomes `key: 'value'`.
std::string repaired_line(std::string_view line) {
    // Only unindented lines are candidates, so nested entries and continuation lines stay as they
    // are.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#')
        return std::string(line);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::string(line);
    auto key = line.substr(0, colon);
    auto value = core::text::trim(line.substr(colon + 1));
    // These opening characters mark flow collections, quoted strings and block scalars, whose
    // meaning added quotes would change.
    if (value.empty() || std::string_view("[{\"'>|").find(value[0]) != std::string_view::npos ||
        value.find(": ") == std::string_view::npos)
        return std::string(line);
    std::string quoted;
    for (char c : value) {
        quoted += c;
        // Inside single quotes YAML writes a quote as two, so `note: it's: so` becomes `note:
        // 'it''s: so'`.
        if (c == '\'') quoted += '\'';
    }
    return fmt::format("{}: '{}'", key, quoted);
}

std::string repaired(std::string_view front) {
    std::string text;
    std::size_t from = 0;
    while (true) {
        auto end = front.find('\n', from);
        auto line = front.substr(from, end == std::string_view::npos ? end : end - from);
        // A carriage return is dropped only before a line feed, so the copy has plain line feeds
        // and as many lines as the original.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        text += repaired_line(line);
        if (end == std::string_view::npos) return text;
        text += '\n';
        from = end + 1;
    }
}

}  // namespace

std::optional<Parts> split(std::string_view text) {
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    auto first = line_at(text, 0);
    if (!is_delimiter(first)) return std::nullopt;
    // In "---\nname: a\n---\nBody" the front starts at 4 and the closing line at 12, so the front
    // is the 8 bytes between and the body is "Body".
    std::size_t start = first.size();
    for (std::size_t at = start; at < text.size();) {
        auto line = line_at(text, at);
        // The first delimiter after the opening ends the front matter; later ones belong to the
        // body.
        if (is_delimiter(line)) {
            auto rest = text.substr(at + line.size());
            return Parts{std::string(text.substr(start, at - start)),
                         std::string(core::text::trim(rest))};
        }
        at += line.size();
    }
    return std::nullopt;
}

core::Result<Node> load(std::string_view front) {
    auto document = TRY(local::yaml::first(front));
    // An empty mapping lets callers look up keys as usual and find none.
    if (!document || local::yaml::is_null(*document)) return Node{Node::Kind::Mapping};
    if (document->kind != Node::Kind::Mapping) return core::fail("front matter is not a mapping");
    TRY_VOID(refuse_repeated_keys(*document));
    return std::move(*document);
}

core::Result<Node> parse(std::string_view front) {
    auto loaded = load(front);
    if (loaded) return loaded;
    auto retried = load(repaired(front));
    if (retried) return retried;
    // The first error is returned because it concerns the text as the author wrote it, not the
    // altered copy.
    return loaded;
}

}  // namespace skill::frontmatter
