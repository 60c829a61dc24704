#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp_server.hpp"
#include "extensions/mcp/error.hpp"

// The well-known remote MCP servers built into the program, which `mcp search` lists and
// `mcp add` saves by identifier.
namespace mcp::catalog {

struct CatalogEntry {
    std::string identifier;
    std::string name;  // the service's display name
    core::store::mcp::McpServer server;
    bool supports_oauth = false;
};

class Catalog {
  public:
    // The built-in catalogue, read once and shared by the whole process.
    static const Catalog& bundled();
    // A text of the MCP configuration form whose rows also carry "name" and "supportsOAuth".
    static std::expected<Catalog, error::Error> from_str(std::string_view text);

    // The row of exactly that identifier (byte for byte).
    const CatalogEntry* get(std::string_view identifier) const;
    // The rows whose text holds every word of the query, best first; a blank query matches all.
    std::vector<const CatalogEntry*> search(std::string_view query) const;

    // By identifier in byte order.
    const std::vector<CatalogEntry>& entries() const { return entries_; }

  private:
    std::vector<CatalogEntry> entries_;
};

// The URL of an HTTP server, or a local server's command and arguments joined by spaces.
std::string location(const core::store::mcp::McpServer& server);

}  // namespace mcp::catalog
