#pragma once

#include <expected>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mcp_server.hpp"
#include "extensions/mcp/client.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/error.hpp"

namespace mcp::discovery {

// A connected server and its tool definitions exactly as it listed them.
struct Discovered {
    std::shared_ptr<client::Client> client;
    std::vector<nlohmann::json> tools;
};

// The work of one connection thread: connect, then list the tools; a client whose listing
// fails is closed here.
std::expected<Discovered, error::Error> discover(const core::store::mcp::McpServer& server,
                                                 config::ConnectOptions options,
                                                 const client::Opener& opener);

}  // namespace mcp::discovery
