#include "stores/local/config_read.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/json/fault.hpp"
#include "stores/local/config.hpp"
#include "stores/local/yaml.hpp"

namespace local::config {

namespace {

using core::Color;
using core::store::config::Mode;
using core::store::config::Toggles;
using yaml::Node;

constexpr std::array<std::string_view, 7> file_keys = {"mode",       "model",  "prompt", "tools",
                                                       "autoUpdate", "titles", "modes"};
constexpr std::array<std::string_view, 5> mode_keys = {"description", "color", "model", "tools",
                                                       "prompt"};
constexpr std::array<std::string_view, 4> front_matter_keys = {"description", "color", "model",
                                                               "tools"};
constexpr std::array<std::string_view, 8> colors = {"red",     "green", "yellow", "blue",
                                                    "magenta", "cyan",  "white",  "gray"};

// Reads records out of a document, keeping the path of keys to the value being read so that
// a message says where its fault lies.
class Reader {
  public:
    std::unexpected<core::Error> fail(std::string_view message, const yaml::Mark& mark) const {
        std::string where;
        for (const auto& key : path_) {
            if (!where.empty()) where += '.';
            where += key;
        }
        if (!where.empty()) where += ": ";
        return core::fail(fmt::format("{}{}{}", where, message, yaml::place(mark)));
    }

    std::unexpected<core::Error> invalid_type(const Node& node, std::string_view expected) const {
        return fail(fmt::format("invalid type: {}, expected {}", yaml::describe(node), expected),
                    node.mark);
    }

    // Calls `field(index, value)` for each entry of the record `node`, whose keys must be
    // among `keys` and appear once each.
    template <class Field>
    core::Result<void> fields(const Node& node, std::string_view expecting,
                              std::span<const std::string_view> keys, Field&& field) {
        if (node.kind != Node::Kind::Mapping) return invalid_type(node, expecting);
        std::vector<bool> seen(keys.size());
        for (const auto& [key, value] : node.entries) {
            if (key.kind != Node::Kind::Scalar) return invalid_type(key, "field identifier");
            std::size_t index = 0;
            while (index < keys.size() && keys[index] != key.text)
                ++index;
            if (index == keys.size())
                return fail(core::json::unknown_field(key.text, keys), key.mark);
            if (seen[index]) return fail(core::json::duplicate_field(key.text), key.mark);
            seen[index] = true;
            path_.push_back(key.text);
            TRY_VOID(field(index, value));
            path_.pop_back();
        }
        return {};
    }

    core::Result<std::optional<std::string>> text(const Node& node) const {
        if (yaml::is_null(node)) return std::nullopt;
        if (node.kind != Node::Kind::Scalar) return invalid_type(node, "a string");
        return node.text;
    }

    core::Result<std::optional<bool>> flag(const Node& node) const {
        if (yaml::is_null(node)) return std::nullopt;
        if (auto value = yaml::boolean(node)) return *value;
        return invalid_type(node, "a boolean");
    }

    core::Result<std::optional<Color>> color(const Node& node) const {
        if (yaml::is_null(node)) return std::nullopt;
        if (node.kind != Node::Kind::Scalar) return invalid_type(node, "enum StoredColor");
        for (std::size_t i = 0; i < colors.size(); ++i) {
            if (colors[i] == node.text) return static_cast<Color>(i);
        }
        return fail(core::json::unknown_variant(node.text, colors), node.mark);
    }

    core::Result<std::string> name(const Node& key) const {
        if (key.kind != Node::Kind::Scalar) return invalid_type(key, "a string");
        return key.text;
    }

    // A tool name twice keeps its last value; the map is ordered by name.
    core::Result<Toggles> tools(const Node& node) {
        if (node.kind != Node::Kind::Mapping) return invalid_type(node, "a map");
        Toggles tools;
        for (const auto& [key, value] : node.entries) {
            auto tool = TRY(name(key));
            path_.push_back(tool);
            auto enabled = TRY(flag(value));
            path_.pop_back();
            tools.insert_or_assign(std::move(tool), enabled);
        }
        return tools;
    }

    core::Result<std::optional<Toggles>> optional_tools(const Node& node) {
        if (yaml::is_null(node)) return std::nullopt;
        return TRY(tools(node));
    }

    // A mode's record; `keys` decides whether it has a prompt (a mode of the file) or not (the
    // front matter of an agent file).
    core::Result<Mode> mode(const Node& node, std::string_view expecting,
                            std::span<const std::string_view> keys) {
        Mode mode;
        TRY_VOID(fields(node, expecting, keys, [&](std::size_t index, const Node& value) {
            return assign(mode, keys[index], value);
        }));
        return mode;
    }

    core::Result<void> assign(Mode& mode, std::string_view key, const Node& value) {
        if (key == "description") {
            mode.description = TRY(text(value));
        } else if (key == "color") {
            mode.color = TRY(color(value));
        } else if (key == "model") {
            mode.model = TRY(text(value));
        } else if (key == "tools") {
            mode.tools = TRY(optional_tools(value));
        } else {
            mode.prompt = TRY(text(value));
        }
        return {};
    }

    // Modes in the order their names first occur; a name twice keeps its place and takes the
    // later value.
    core::Result<std::vector<std::pair<std::string, std::optional<Mode>>>> modes(const Node& node) {
        if (node.kind != Node::Kind::Mapping) return invalid_type(node, "a map");
        std::vector<std::pair<std::string, std::optional<Mode>>> modes;
        for (const auto& [key, value] : node.entries) {
            auto mode_name = TRY(name(key));
            path_.push_back(mode_name);
            std::optional<Mode> mode;
            if (!yaml::is_null(value))
                mode = TRY(this->mode(value, "struct StoredMode", mode_keys));
            path_.pop_back();
            auto same = std::find_if(modes.begin(), modes.end(),
                                     [&](const auto& entry) { return entry.first == mode_name; });
            if (same != modes.end()) {
                same->second = std::move(mode);
            } else {
                modes.emplace_back(std::move(mode_name), std::move(mode));
            }
        }
        return modes;
    }

    // The file's own maps: an empty value is an empty map, a null word is no map.
    template <class Read>
    auto file_map(const Node& node, Read&& read) -> decltype(read(node)) {
        if (yaml::is_empty(node)) return {};
        return read(node);
    }

    core::Result<Config> file(const Node& node) {
        Config config;
        TRY_VOID(fields(node, "struct Stored", file_keys,
                        [&](std::size_t index, const Node& value) -> core::Result<void> {
                            switch (index) {
                                case 0:
                                    config.mode = TRY(text(value));
                                    break;
                                case 1:
                                    config.model = TRY(text(value));
                                    break;
                                case 2:
                                    config.prompt = TRY(text(value));
                                    break;
                                case 3:
                                    config.tools = TRY(
                                        file_map(value, [&](const Node& n) { return tools(n); }));
                                    break;
                                case 4:
                                    config.autoUpdate = TRY(flag(value));
                                    break;
                                case 5:
                                    config.titles = TRY(flag(value));
                                    break;
                                default:
                                    config.modes = TRY(
                                        file_map(value, [&](const Node& n) { return modes(n); }));
                                    break;
                            }
                            return {};
                        }));
        return config;
    }

  private:
    std::vector<std::string> path_;
};

}  // namespace

core::Result<Config> decode(std::string_view text) {
    auto document = TRY(yaml::parse(text));
    if (!document || yaml::is_null(*document)) return Config{};
    return Reader().file(*document);
}

core::Result<std::optional<Mode>> decode_front_matter(std::string_view text) {
    auto document = TRY(yaml::parse(text));
    if (!document || yaml::is_null(*document)) return std::nullopt;
    return TRY(Reader().mode(*document, "struct FrontMatter", front_matter_keys));
}

}  // namespace local::config
