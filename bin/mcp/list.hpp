#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/mcp_server.hpp"
#include "core/result.hpp"
#include "extensions/mcp/status.hpp"

// The check of saved servers: each one's credential made usable, all connected at once with
// their tools listed, one row printed per server.
namespace korvel::mcp::list {

struct Status {
    std::string name;
    std::optional<std::string> message;  // what went wrong
    ::mcp::status::TransportKind kind;
    bool auth_required = false;
    std::size_t tools = 0;  // of a server that connected
};

// Checks the servers (in the store's order) and prints a row each; fails with "{} MCP {} failed
// the check" when any server has a message.
core::Result<void> report(std::vector<core::store::mcp::McpServer> servers);

// The row of one status: the name padded to `width` Unicode scalars, the kind, the state (with
// the tool count when it is ok).
std::string row(const Status& status, std::size_t width);

// The number of Unicode scalars of UTF-8 text.
std::size_t scalars(std::string_view text);

}  // namespace korvel::mcp::list
