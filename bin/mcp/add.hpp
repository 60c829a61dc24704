#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bin/cli/cli.hpp"
#include "core/mcp_server.hpp"
#include "core/result.hpp"

// `korvel mcp add`: saving a server from the catalogue, a URL or a local command line.
namespace korvel::mcp::add {

// The server name unchanged: non-empty, without white-space or control characters.
core::Result<std::string> name(std::string_view text);

// NAME=VALUE split at the first "="; the name is checked as a server name is.
core::Result<std::pair<std::string, std::string>> pair(std::string_view text);

// The URL trimmed but otherwise as typed; one with "${" is checked only once it is expanded.
core::Result<core::store::mcp::McpTransport> http(std::string_view url,
                                                  std::map<std::string, std::string> headers);

// The split command line with an empty environment.
core::Result<core::store::mcp::McpTransport> stdio(std::string_view command_line,
                                                   std::optional<std::filesystem::path> cwd);

// Stores the record, replacing (with its credential) a saved server of the same name.
core::Result<void> save(const core::store::mcp::McpServer& server);

// The whole command: with a name, or through the wizard on a terminal.
core::Result<void> add(const Options& options);

}  // namespace korvel::mcp::add
