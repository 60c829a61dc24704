#include "extensions/mcp/mcp.hpp"

namespace mcp {

Mcp::Connected Mcp::connect(const config::Config& config) {
    Connected connected{std::make_shared<const Mcp>(), {}};
    for (const auto& server : config.servers())
        connected.warnings.push_back(
            {server.name, "connecting to MCP servers is not available in this build yet"});
    return connected;
}

core::extension::Extension Mcp::extension(const std::shared_ptr<const Mcp>&) {
    return {"mcp",
            "Tools and resources of Model Context Protocol servers (connecting servers is not "
            "available yet).",
            {}};
}

}  // namespace mcp
