#include "extensions/mcp/status.hpp"

#include <utility>

#include <fmt/format.h>

namespace mcp::status {

std::string_view display(TransportKind kind) {
    return kind == TransportKind::Http ? "http" : "stdio";
}

ServerStatus::ServerStatus(const core::store::mcp::McpServer& server, Outcome outcome)
    : name(server.name),
      transport(std::holds_alternative<core::store::mcp::McpTransport::Http>(server.transport.kind)
                    ? TransportKind::Http
                    : TransportKind::Stdio),
      outcome(std::move(outcome)) {}

std::string Warning::display() const {
    return fmt::format("MCP server `{}`: {}", server, message);
}

}  // namespace mcp::status
