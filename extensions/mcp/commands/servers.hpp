#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "core/span.hpp"
#include "extensions/mcp/status.hpp"

// The `/mcp` command: the configured servers as they were when they connected.
namespace mcp::commands::servers {

class ListServers final : public core::extension::command::Command {
  public:
    explicit ListServers(std::vector<status::ServerStatus> statuses)
        : statuses_(std::move(statuses)) {}

    core::extension::command::CommandInfo info() const override;
    std::vector<core::extension::command::Completion> complete(
        const std::string& argument) override;
    std::unique_ptr<core::extension::command::CommandTask> execute(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    std::vector<status::ServerStatus> statuses_;
};

// Every server, one row each, under a line with the counts of each state.
core::Spans render_servers(const std::vector<status::ServerStatus>& statuses);
// One server with its tools, or its error.
core::Spans render_server(const status::ServerStatus& status);

}  // namespace mcp::commands::servers
