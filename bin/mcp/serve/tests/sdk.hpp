#pragma once

// Running the MCP SDK's client (tests/client.mjs) against an MCP server.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "platform/env.hpp"

namespace sdk {

// Looked up as the program starts, before a test moves HOME.
inline const std::optional<std::filesystem::path> found_modules = ::mcp::tests::modules();
inline const std::optional<std::filesystem::path>& modules() {
    return found_modules;
}

inline constexpr std::string_view missing = ::mcp::tests::peers_missing;

// The environment of `home` as the plan's `env`, with the PATH of this process.
inline nlohmann::json environment(const binary::Environment& variables) {
    nlohmann::json env = nlohmann::json::object();
    for (const auto& [name, value] : variables)
        if (value) env[name] = *value;
    if (auto path = platform::env::get("PATH")) env["PATH"] = *path;
    return env;
}

// Runs the plan; the client's report, or null when it failed (the failure is added).
inline nlohmann::json run(const std::filesystem::path& modules, const nlohmann::json& plan) {
    auto outcome =
        binary::spawn({"node", {MCP_SERVE_CLIENT, modules.string(), plan.dump()}}, std::nullopt);
    if (outcome.status != 0) {
        ADD_FAILURE() << "the client failed (" << outcome.status << "): " << outcome.err;
        return nullptr;
    }
    return nlohmann::json::parse(outcome.out);
}

}  // namespace sdk
