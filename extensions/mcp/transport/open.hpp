#pragma once

#include <expected>
#include <memory>

#include "core/duration.hpp"
#include "core/mcp_server.hpp"
#include "extensions/mcp/error.hpp"
#include "extensions/mcp/transport/transport.hpp"

namespace mcp::transport {

// A new transport to the configured server, its environment references resolved: the started
// standard-I/O server, or the HTTP transport with the saved credential as its Authorization
// header, once the credential is known to belong to the server's URL.
std::expected<std::unique_ptr<Transport>, error::Error> open(
    const core::store::mcp::McpServer& server, core::Duration shutdown_grace);

}  // namespace mcp::transport
