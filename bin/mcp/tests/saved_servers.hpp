#pragma once

// Saved MCP servers for the `mcp` binary tests: the records, putting them in a test home's
// store, and reading the stored rows back the way the binary left them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/run/tests/binary.hpp"
#include "core/mcp_server.hpp"
#include "stores/local/local.hpp"

namespace mcp_binary {

// Requests to the test servers on 127.0.0.1 never go through a proxy of the developer's shell.
inline const binary::Environment no_proxy{{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};

inline core::store::mcp::McpServer http(std::string name, std::string url,
                                        std::uint64_t timeout_ms) {
    using core::store::mcp::McpTransport;
    return {std::move(name), McpTransport{McpTransport::Http{std::move(url), {}}},
            core::store::mcp::ProtocolEra::Auto, core::Duration::from_millis(timeout_ms),
            std::nullopt};
}

inline core::store::mcp::McpServer stdio(std::string name, std::string command,
                                         std::vector<std::string> args) {
    using core::store::mcp::McpTransport;
    return {std::move(name),
            McpTransport{McpTransport::Stdio{std::move(command), std::move(args), {}, {}}},
            core::store::mcp::ProtocolEra::Auto, core::Duration::from_millis(20000), std::nullopt};
}

inline void save(const binary::Home& home,
                 const std::vector<core::store::mcp::McpServer>& servers) {
    std::filesystem::create_directories(home.database().parent_path());
    auto store = local::Local::open(home.database());
    ASSERT_TRUE(store) << store.error().message;
    for (const auto& server : servers)
        ASSERT_TRUE(store->create_mcp_server(server).value());
}

// The stored server records, as the store's JSON text.
inline std::string stored(const binary::Home& home) {
    return binary::sqlite(home.database(), "SELECT server FROM mcp_servers");
}

}  // namespace mcp_binary
