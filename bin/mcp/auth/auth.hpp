#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/mcp_server.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

// Credentials of saved MCP servers: binding them to the server's address, refreshing OAuth tokens
// before they expire, and saving them.
namespace korvel::mcp::auth {

// The normalised text of a saved HTTP server's expanded URL, which a credential is bound to.
core::Result<std::string> resource(const core::store::mcp::McpServer& server);

// Makes the server's credential usable: refuses one issued for another address and refreshes
// OAuth tokens that expire within a minute, serialised across processes by the refresh lock.
core::Result<void> apply(core::store::mcp::McpServer& server);

// The entered token without surrounding white space, usable in an `Authorization` header.
core::Result<std::string> bearer(std::string_view entered);

// True when the expiry is present and at or before now plus 60 seconds.
bool expiring(const std::optional<core::Time>& expires_at);
bool expiring(const std::optional<core::Time>& expires_at, core::Time now);

// Replaces the saved server of the record's name with the record.
core::Result<void> save(const core::store::mcp::McpServer& server);

}  // namespace korvel::mcp::auth
