/*
 * Builds a configuration from the store's servers, where a failing store ends the call but a
 * failing credential costs only the one server it belongs to.
 */
#include "bin/mcp/saved.hpp"

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/mcp/auth/auth.hpp"

namespace korvel::mcp {

core::Result<::mcp::config::Config> saved(std::vector<std::string>& warnings) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto servers = (*store)->mcp_servers();
    if (!servers) return core::fail(servers.error().message);
    ::mcp::config::Config config;
    for (auto& server : *servers) {
        if (auto applied = auth::apply(server); !applied) {
            // The name is still intact here, since the server is moved only after its credential
            // was applied.
            warnings.push_back(
                fmt::format("MCP server `{}`: {}", server.name, applied.error().render()));
            continue;
        }
        config.insert(std::move(server));
    }
    return config;
}

}  // namespace korvel::mcp
