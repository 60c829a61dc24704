/*
 * Connects to one server and then asks it for its tools, giving back both together or the first
 * error met.
 */
#include "extensions/mcp/discovery.hpp"

namespace mcp::discovery {

std::expected<Discovered, error::Error> discover(const core::store::mcp::McpServer& server,
                                                 config::ConnectOptions options,
                                                 const client::Opener& opener) {
    // An empty opener is not passed on; connect is then called without one.
    auto client = opener ? client::Client::connect(server, options, opener)
                         : client::Client::connect(server, options);
    if (!client) return std::unexpected(std::move(client).error());
    auto tools = (*client)->list_tools();
    if (!tools) return std::unexpected(std::move(tools).error());
    return Discovered{std::move(*client), std::move(*tools)};
}

}  // namespace mcp::discovery
