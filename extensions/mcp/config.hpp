#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/mcp_server.hpp"
#include "extensions/mcp/error.hpp"

// Which MCP servers a conversation talks to: the `.mcp.json` of a workspace, the files given
// with `--mcp-config` and the saved servers, merged by server name.
namespace mcp::config {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

// What every connection of a configuration receives.
struct ConnectOptions {
    // The upper bound of the first protocol probe sent to a standard-I/O server.
    core::Duration probe_timeout{10, 0};
    // How long a closing standard-I/O server may take to exit by itself before its process
    // tree is ended.
    core::Duration shutdown_grace{2, 0};
};

class Config {
  public:
    // The configuration file at `path`; the error names the file.
    static std::expected<Config, error::Error> load(const std::filesystem::path& path);
    // Configuration text: an object whose "mcpServers" maps names to server entries.
    static std::expected<Config, error::Error> from_str(std::string_view text);
    static Config from_iter(std::vector<McpServer> servers);

    // Adds the server; one of the same name is replaced in place.
    void insert(McpServer server);
    // Inserts every server of `other`, in its order.
    void extend(const Config& other);
    const McpServer* get(std::string_view name) const;

    // Sorted by name in byte order, each name once.
    const std::vector<McpServer>& servers() const { return servers_; }
    const ConnectOptions& options() const { return options_; }

  private:
    std::vector<McpServer> servers_;
    ConnectOptions options_;
};

// The text with its references to environment variables, `${NAME}` or `${NAME:-default}`,
// replaced in one pass; what they insert is not scanned again. A default stands in for an
// unset or empty variable; an unset one without a default fails.
std::expected<std::string, error::Error> expand(std::string_view text);

// A copy of the transport with the values that reach a child or a request expanded: the
// command, arguments, environment values and working directory, or the URL and header values.
// Names stay as written; the first failure is the result.
std::expected<McpTransport, error::Error> expanded(const McpTransport& transport);

}  // namespace mcp::config
