/*
 * Offers a workspace's bundled tools over MCP and runs them one call at a time against a single
 * in-memory session. `create` collects the tools and enters the workspace into the session; each
 * `call` then records the same events as a tool call made by a model, and later calls can build on
 * them.
 */
#include "bin/mcp/serve/tools.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/workspace.hpp"
#include "bin/mcp/serve/content.hpp"
#include "bin/tools/extensions.hpp"

namespace korvel::mcp::serve::tools {

namespace {

using core::session::Event;
using core::session::ModelResponse;

void record(core::session::Session& session, Event event) {
    (void)korvel::agent::record_at(session, std::chrono::system_clock::now(), std::move(event));
}

// Wraps a part of a model's response, so that a client's request is recorded as if a model had
// asked for the tool.
Event response(ModelResponse response) {
    return Event::Response{std::move(response), {}};
}

}  // namespace

core::Result<Bundled> Bundled::create(const core::session::Workspace& workspace) {
    auto bundled = TRY(korvel::tools::bundled(workspace.directory));
    core::session::Session session{"", {}, std::chrono::system_clock::now()};
    (void)korvel::agent::workspace::enter(session, workspace);
    return Bundled(std::move(bundled.tools), std::move(bundled.system), std::move(session));
}

std::vector<nlohmann::json> Bundled::list() const {
    std::vector<nlohmann::json> definitions;
    for (const auto& tool : tools_) {
        // `info` is a local value, so moving its parts out leaves the tool as it was.
        auto info = tool->info();
        definitions.push_back({{"description", std::move(info.description)},
                               {"inputSchema", std::move(info.parameters)},
                               {"name", std::move(info.name)}});
    }
    return definitions;
}

std::optional<nlohmann::json> Bundled::call(std::string_view name, const nlohmann::json& arguments,
                                            std::stop_token stop) {
    for (const auto& tool : tools_) {
        if (tool->info().name != name) continue;
        // The id ties the four events of a call together: `mcp-1` for the first call, `mcp-2` for
        // the next. An unknown name uses up no number.
        auto id = fmt::format("mcp-{}", ++calls_);
        record(session_, response(ModelResponse::ToolCall{id, std::string(name)}));
        record(session_, response(ModelResponse::ToolArguments{id, arguments.dump()}));
        auto task = tool->invoke(arguments, session_);
        record(session_, Event::ToolStart{id});
        std::optional<core::session::ToolOutcome> outcome;
        bool cancelled = false;
        // `cancel` is sent once at most, and the loop then goes on until the task gives its
        // outcome, so a cancelled call also has a result to record and return.
        while (!(outcome = task->advance())) {
            if (cancelled || !stop.stop_requested()) continue;
            task->cancel();
            cancelled = true;
        }
        task.reset();
        // Built before the outcome is moved into the event below.
        auto result = content::result(*outcome);
        record(session_, Event::ToolResult{id, std::move(*outcome)});
        return result;
    }
    return std::nullopt;
}

}  // namespace korvel::mcp::serve::tools
