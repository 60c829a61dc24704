#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/env.hpp"
#include "platform/folders.hpp"

// The npm-published MCP peers that scripts/install-deps installs into the dependency cache.
namespace mcp::tests {

inline constexpr std::string_view peers_missing =
    "the MCP test peers are not installed: run scripts/install-deps";

// The peers' node_modules folder, when scripts/install-deps has installed them.
inline std::optional<std::filesystem::path> modules() {
    std::filesystem::path cache;
    if (auto xdg = platform::env::get("XDG_CACHE_HOME"); xdg && !xdg->empty())
        cache = *xdg;
    else if (auto base = platform::folders::default_cache())
        cache = base->path;
    else
        return std::nullopt;
    auto path = cache / "korvel-deps" / "mcp-peers" / "node_modules";
    if (!std::filesystem::exists(path / "@modelcontextprotocol" / "sdk")) return std::nullopt;
    return path;
}

// `relative` inside the peers' node_modules, when it is there.
inline std::optional<std::filesystem::path> peer(std::string_view relative) {
    auto folder = modules();
    if (!folder) return std::nullopt;
    auto path = *folder / relative;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

// The entry point of @modelcontextprotocol/server-everything, run with `node {path} stdio`.
inline std::optional<std::filesystem::path> server_everything() {
    return peer("@modelcontextprotocol/server-everything/dist/index.js");
}

}  // namespace mcp::tests
