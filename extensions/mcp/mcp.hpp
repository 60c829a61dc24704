#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/extension.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/status.hpp"

namespace mcp {

// The connected MCP servers of a tool set. Connecting servers is not available yet: this
// state never holds a server, and the client that connects them replaces it.
class Mcp {
  public:
    struct Connected;

    // Connects every configured server; until the client exists, each configured server gives
    // the warning that it cannot be connected yet.
    static Connected connect(const config::Config& config);

    // The "mcp" extension of the state: no tools, resources or commands until servers connect.
    static core::extension::Extension extension(const std::shared_ptr<const Mcp>& state);
};

struct Mcp::Connected {
    std::shared_ptr<const Mcp> state;
    std::vector<status::Warning> warnings;
};

}  // namespace mcp
