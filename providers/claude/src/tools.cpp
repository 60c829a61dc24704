/*
 * Translates between the application's tool names and the names Claude Code sees. Tools::make
 * builds the list to advertise and an index keyed by wire name; mcp() and original() later use
 * that index to resolve the names that come back. An unknown name gives a Response error, a bad
 * tool definition a Request error.
 */
#include "providers/claude/src/tools.hpp"

#include <cctype>

#include <fmt/format.h>

#include "providers/common/digest.hpp"

namespace claude::tools {

namespace digest = provider_common::digest;

namespace {

constexpr std::size_t longest_plain = 48;
constexpr std::size_t digest_bytes = 20;

bool plain(std::string_view name) {
    if (name.empty() || name.size() > longest_plain) return false;
    // The unsigned type keeps isalnum within its valid range, and the 0x80 test rejects non-ASCII
    // letters that a locale might accept.
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') return false;
    return true;
}

ModelProviderError request(std::string message) {
    return ModelProviderError(ModelProviderError::Request{std::move(message)});
}

ModelProviderError unavailable(std::string_view name) {
    return ModelProviderError(ModelProviderError::Response{
        fmt::format("Claude Code requested an unavailable tool `{}`", name)});
}

}  // namespace

// A name that is too long or has other characters, such as "my tool", is replaced by "t" and a
// digest of the whole name.
std::string wire_name(std::string_view name) {
    if (plain(name)) return fmt::format("{}{}", prefix, name);
    return fmt::format("{}t{}", prefix, digest::sha256_hex(name, digest_bytes));
}

std::expected<Tools, ModelProviderError> Tools::make(
    const std::vector<core::extension::tool::ToolInfo>& tools) {
    Tools made;
    for (const auto& info : tools) {
        if (info.name.empty()) return std::unexpected(request("tool names cannot be empty"));
        auto wire = wire_name(info.name);
        auto listed = wire.substr(prefix.size());
        if (!info.parameters.is_object())
            return std::unexpected(
                request(fmt::format("tool `{}` must have a JSON object schema", info.name)));
        made.list_.push_back(nlohmann::json{
            {"name", listed}, {"description", info.description}, {"inputSchema", info.parameters}});
        // Two tools with the same wire name could not be told apart later, so the second is
        // refused.
        auto [_, fresh] = made.names_.try_emplace(wire, ToolName{wire, listed, info.name});
        if (!fresh)
            return std::unexpected(
                request(fmt::format("duplicate Claude Code tool name `{}`", info.name)));
    }
    return made;
}

std::expected<ToolName, ModelProviderError> Tools::mcp(std::string_view listed) const {
    auto found = names_.find(fmt::format("{}{}", prefix, listed));
    if (found == names_.end()) return std::unexpected(unavailable(listed));
    return found->second;
}

// Accepts the listed, wire or application name. If tools are named `fs_read` and
// `mcp__korvel__fs_read`, the latter matches one tool's wire name and the other's own name, so it
// is refused as ambiguous.
std::expected<std::string, ModelProviderError> Tools::original(std::string_view name) const {
    const ToolName* first = nullptr;
    if (auto found = names_.find(fmt::format("{}{}", prefix, name)); found != names_.end())
        first = &found->second;
    for (const auto& [wire, entry] : names_) {
        if (entry.wire != name && entry.name != name) continue;
        if (!first)
            first = &entry;
        else if (first->wire != entry.wire)
            return std::unexpected(ModelProviderError(ModelProviderError::Response{
                fmt::format("Claude Code requested an ambiguous tool `{}`", name)}));
    }
    if (!first) return std::unexpected(unavailable(name));
    return first->name;
}

}  // namespace claude::tools
