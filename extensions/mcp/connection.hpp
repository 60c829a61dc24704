#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/duration.hpp"
#include "core/mcp_server.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/error.hpp"
#include "extensions/mcp/protocol/headers.hpp"
#include "extensions/mcp/transport/transport.hpp"

namespace mcp::client {

// Opens a transport to a server; `transport::open`, or a scripted one in tests.
using Opener = std::function<std::expected<std::unique_ptr<transport::Transport>, error::Error>(
    const core::store::mcp::McpServer&, core::Duration shutdown_grace)>;

// How requests are dressed: the "initialize" handshake's versions, or the modern era with its
// "_meta" member and mirrored headers.
enum class Era { Legacy, Modern };

// One negotiated connection; replaced, never repaired.
struct Connection {
    Era era = Era::Legacy;
    std::string version;
    core::Duration timeout;       // of every request and notification after negotiation
    nlohmann::json capabilities;  // the server's; null when it declared none
    std::unique_ptr<transport::Transport> transport;

    // Opens the server's transport and agrees on an era and a version: the modern era when the
    // "server/discover" probe says the server speaks it, else (in era auto) the handshake.
    static std::expected<Connection, error::Error> open(const core::store::mcp::McpServer& server,
                                                        const config::ConnectOptions& options,
                                                        const Opener& opener);

    // The request's final result: dressed for the era, and repeated while the server answers
    // "input_required" with a request state, up to 8 rounds; each round ends as interrupted once
    // `interrupted` answers true.
    std::expected<nlohmann::json, error::Error> complete(std::string_view method,
                                                         nlohmann::json params,
                                                         const protocol::headers::Lines& own,
                                                         const transport::Interrupted& interrupted);
};

// The legacy handshake on `transport`, offering `version`: "initialize", then answering server
// requests, then "notifications/initialized".
std::expected<Connection, error::Error> initialize(std::unique_ptr<transport::Transport> transport,
                                                   std::string_view version, core::Duration limit);

}  // namespace mcp::client
