#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mcp_server.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/connection.hpp"
#include "extensions/mcp/error.hpp"
#include "extensions/mcp/protocol/headers.hpp"

// The session with one MCP server.
namespace mcp::client {

// The lines of every legacy-era request after "initialize": "MCP-Protocol-Version".
protocol::headers::Lines legacy_headers(std::string_view version);
// The lines that open every modern-era request: "MCP-Protocol-Version", then "Mcp-Method".
protocol::headers::Lines modern_headers(std::string_view version, std::string_view method);

// One page of a list.
struct Page {
    std::vector<nlohmann::json> items;
    std::optional<std::string> next_cursor;
};

// Shared by the extension, the remote tools and the resource tools of one server. Requests to
// the server never overlap: each holds the connection for its whole course, reconnection and
// retry included.
class Client {
  public:
    // A client exists only with a negotiated connection.
    static std::expected<std::shared_ptr<Client>, error::Error> connect(
        core::store::mcp::McpServer server, config::ConnectOptions options);
    // The same with another way of opening transports.
    static std::expected<std::shared_ptr<Client>, error::Error> connect(
        core::store::mcp::McpServer server, config::ConnectOptions options, Opener opener);

    // The final result of the request. A closed transport is reopened first; a request that
    // finds the session expired is sent once more on a new connection. The wait for the server
    // ends as interrupted once `interrupted` answers true.
    std::expected<nlohmann::json, error::Error> request(
        std::string_view method, const nlohmann::json& params, const protocol::headers::Lines& own,
        const transport::Interrupted& interrupted = {});
    std::expected<Page, error::Error> list_page(std::string_view method, std::string_view member,
                                                const std::optional<std::string>& cursor);
    // Every tool, in the server's order; none when the server has no "tools/list".
    std::expected<std::vector<nlohmann::json>, error::Error> list_tools();
    std::expected<nlohmann::json, error::Error> call_tool(
        std::string_view name, const nlohmann::json& arguments,
        std::span<const protocol::headers::ParamHeader> declared,
        const transport::Interrupted& interrupted = {});
    std::expected<nlohmann::json, error::Error> read_resource(std::string_view uri);

    // Whether the server declared the capability: with an object, as any other value is not a
    // declaration.
    bool supports(std::string_view capability);
    // Whether argument headers reach the server: a modern-era connection over HTTP.
    bool mirrors_headers();
    std::string protocol_version();

  private:
    Client(core::store::mcp::McpServer server, config::ConnectOptions options, Opener opener,
           Connection connection)
        : server_(std::move(server)),
          options_(options),
          opener_(std::move(opener)),
          connection_(std::move(connection)) {}

    // Replaces the connection with a newly negotiated one; the old one closes afterwards.
    std::expected<void, error::Error> reconnect();

    core::store::mcp::McpServer server_;
    config::ConnectOptions options_;
    Opener opener_;
    std::mutex mutex_;
    Connection connection_;
};

}  // namespace mcp::client
