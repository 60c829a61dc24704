#pragma once

#include <string>

namespace mcp::error {

// A failure of the MCP client, shown by its message alone. Only configuration failures exist
// so far; the protocol's own kinds come with the client.
struct Error {
    std::string message;
};

}  // namespace mcp::error
