#pragma once

#include <string>

#include <fmt/format.h>

namespace mcp::status {

// A problem with one configured server.
struct Warning {
    std::string server;
    std::string problem;

    std::string display() const { return fmt::format("MCP server `{}`: {}", server, problem); }
};

}  // namespace mcp::status
