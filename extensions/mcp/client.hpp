#pragma once

#include <string_view>

#include "extensions/mcp/protocol/headers.hpp"

// The session with one MCP server.
namespace mcp::client {

// The lines of every legacy-era request after "initialize": "MCP-Protocol-Version".
protocol::headers::Lines legacy_headers(std::string_view version);
// The lines that open every modern-era request: "MCP-Protocol-Version", then "Mcp-Method".
protocol::headers::Lines modern_headers(std::string_view version, std::string_view method);

}  // namespace mcp::client
