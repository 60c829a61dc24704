#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bin/agent/observer.hpp"
#include "bin/mcp/serve/protocol.hpp"
#include "bin/tools/tools.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

// The `agent` tool: a whole agent turn in a saved session, continued by its identifier.
namespace korvel::mcp::serve::agent {

struct Settings {
    std::vector<std::filesystem::path> mcp_configs;
    std::optional<std::string> model;   // of new sessions
    std::optional<std::string> system;  // of new sessions
};

// An observer that shows nothing: standard output carries only the protocol. A stop asked for
// interrupts the turn.
class Quiet : public korvel::agent::Observer {
  public:
    explicit Quiet(std::stop_token stop = {}) : stop_(std::move(stop)) {}

    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) override {}
    core::provider::CancellationCheck cancellation() override {
        return [stop = stop_] { return stop.stop_requested(); };
    }
    bool is_interrupted() override { return stop_.stop_requested(); }

  private:
    std::stop_token stop_;
};

class Delegate : public protocol::Toolbox {
  public:
    // Connects the MCP servers of the settings' files now, before any request.
    static core::Result<Delegate> create(const core::session::Workspace& workspace,
                                         Settings settings);

    std::optional<std::string> instructions() const override;
    std::vector<nlohmann::json> list() const override;
    std::optional<nlohmann::json> call(std::string_view name, const nlohmann::json& arguments,
                                       std::stop_token stop) override;

  private:
    Delegate(core::session::Workspace workspace, korvel::tools::Tools toolset, Settings settings)
        : workspace_(std::move(workspace)),
          tools_(std::move(toolset)),
          settings_(std::move(settings)) {}

    // Runs the prompt in the session (continued when given); the answer, or the failure with the
    // session's identifier when there is one by then.
    nlohmann::json delegate(const std::string& prompt, const std::optional<std::string>& session,
                            std::stop_token stop);

    core::session::Workspace workspace_;
    korvel::tools::Tools tools_;
    Settings settings_;
};

}  // namespace korvel::mcp::serve::agent
