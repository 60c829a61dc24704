#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp_server.hpp"
#include "extensions/mcp/error.hpp"

// Which MCP servers a conversation talks to: the `.mcp.json` of a workspace, the files given
// with `--mcp-config` and the saved servers, merged by server name.
namespace mcp::config {

using core::store::mcp::McpServer;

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

  private:
    std::vector<McpServer> servers_;
};

}  // namespace mcp::config
