#include "extensions/mcp/protocol/headers.hpp"

#include <set>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace mcp::protocol::headers {

namespace {

using json = nlohmann::json;

constexpr std::string_view keyword = "x-mcp-header";
constexpr std::string_view encoded_prefix = "=?base64?";
constexpr std::string_view encoded_suffix = "?=";

// The token characters of HTTP field names.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

bool is_mirrorable_type(const json& node) {
    auto type = node.find("type");
    if (type == node.end() || !type->is_string()) return false;
    const auto& text = type->get_ref<const std::string&>();
    return text == "string" || text == "integer" || text == "boolean";
}

std::string joined(const std::vector<std::string>& path) {
    return fmt::format("{}", fmt::join(path, "."));
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A declaration on `node`, the schema of the property at `path`.
std::expected<void, std::string> declare(const json& node,
                                         const std::optional<std::vector<std::string>>& path,
                                         std::vector<ParamHeader>& found) {
    if (!path || path->empty())
        return std::unexpected(fmt::format(
            "`{}` is only allowed on properties reached through `properties` keywords", keyword));
    const json& name = node.at(std::string(keyword));
    if (!is_header_name(name))
        return std::unexpected(
            fmt::format("`{}` of `{}` is not a valid header name", keyword, joined(*path)));
    if (!is_mirrorable_type(node))
        return std::unexpected(fmt::format(
            "`{}` of `{}` requires a string, integer, or boolean type", keyword, joined(*path)));
    found.push_back({name.get<std::string>(), *path});
    return {};
}

}  // namespace

std::string encode(std::string_view value) {
    bool plain = true;
    for (char c : value)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            plain = false;
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) plain = false;
    if (value.starts_with(encoded_prefix) && value.ends_with(encoded_suffix)) plain = false;
    if (plain) return std::string(value);
    return fmt::format("{}{}{}", encoded_prefix, core::base64::encode(value), encoded_suffix);
}

std::expected<void, std::string> collect(const json& node,
                                         const std::optional<std::vector<std::string>>& path,
                                         std::vector<ParamHeader>& found) {
    if (node.is_array()) {
        for (const auto& item : node)
            if (auto walked = collect(item, std::nullopt, found); !walked) return walked;
        return {};
    }
    if (!node.is_object()) return {};
    if (node.contains(keyword))
        if (auto declared = declare(node, path, found); !declared) return declared;
    // nlohmann's objects iterate in the order of their keys.
    for (const auto& [key, value] : node.items()) {
        if (key == "enum" || key == "const" || key == "default" || key == "examples" ||
            key == keyword)
            continue;
        if (key == "properties") {
            if (!value.is_object() || value.empty()) continue;
            for (const auto& [property, schema] : value.items()) {
                std::optional<std::vector<std::string>> inner;
                if (path) {
                    inner = *path;
                    inner->push_back(property);
                }
                if (auto walked = collect(schema, inner, found); !walked) return walked;
            }
            continue;
        }
        if (auto walked = collect(value, std::nullopt, found); !walked) return walked;
    }
    return {};
}

std::expected<std::vector<ParamHeader>, std::string> param_headers(const json& schema) {
    std::vector<ParamHeader> found;
    if (auto walked = collect(schema, std::vector<std::string>{}, found); !walked)
        return std::unexpected(std::move(walked).error());
    std::set<std::string> seen;
    for (const auto& header : found)
        if (!seen.insert(ascii_lower(header.name)).second)
            return std::unexpected(
                fmt::format("`{}` value `{}` is not unique", keyword, header.name));
    return found;
}

Lines extract(std::span<const ParamHeader> declared, const json& arguments) {
    Lines lines;
    for (const auto& header : declared) {
        const json* at = &arguments;
        for (const auto& name : header.path) {
            if (!at->is_object()) {
                at = nullptr;
                break;
            }
            auto member = at->find(name);
            at = member == at->end() ? nullptr : &*member;
            if (at == nullptr) break;
        }
        if (at == nullptr) continue;
        std::string text;
        if (at->is_string())
            text = at->get<std::string>();
        else if (at->is_boolean() || at->is_number())
            text = at->dump();
        else
            continue;
        lines.emplace_back("Mcp-Param-" + header.name, encode(text));
    }
    return lines;
}

}  // namespace mcp::protocol::headers
