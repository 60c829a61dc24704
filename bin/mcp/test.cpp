/*
 * Looks up one saved MCP server by its exact name and passes it alone to the report of `mcp list`;
 * a store error or an unknown name is returned as a failure.
 */
#include "bin/mcp/test.hpp"

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/mcp/list.hpp"

namespace korvel::mcp::test {

core::Result<void> test(const std::string& name) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto servers = (*store)->mcp_servers();
    if (!servers) return core::fail(servers.error().message);
    for (auto& server : *servers)
        if (server.name == name) return list::report({std::move(server)});
    return core::fail(fmt::format("no saved MCP server named `{}`", name));
}

}  // namespace korvel::mcp::test
