#include "bin/mcp/serve/serve.hpp"

#include <fmt/format.h>

#include "bin/agent/workspace.hpp"
#include "bin/mcp/serve/agent.hpp"
#include "bin/mcp/serve/tools.hpp"
#include "platform/protocol_stdio.hpp"

namespace korvel::mcp::serve {

namespace {

constexpr std::size_t line_limit = 16 * 1024 * 1024;

core::Result<std::unique_ptr<protocol::Toolbox>> toolbox(const Options& options,
                                                         const core::session::Workspace& place) {
    if (options.agent) {
        auto delegate = TRY(agent::Delegate::create(
            place, agent::Settings{options.mcp_configs, options.model, options.system}));
        return std::make_unique<agent::Delegate>(std::move(delegate));
    }
    return std::make_unique<tools::Bundled>(TRY(tools::Bundled::create(place)));
}

}  // namespace

core::Result<void> serve(const Options& options) {
    auto place = TRY(korvel::agent::workspace::here());
    // Taken over first, so that nothing the toolbox starts (MCP servers, say) writes into it.
    auto channel = platform::protocol_stdio::Channel::open();
    if (!channel)
        return core::fail(
            fmt::format("failed to write standard output: {}", channel.error().message()));
    protocol::Server server(TRY(toolbox(options, place)));
    for (;;) {
        auto line = channel->read_line(line_limit);
        if (!line)
            return core::fail(
                fmt::format("failed to read standard input: {}", line.error().message()));
        if (!*line) return {};
        auto response =
            (*line)->too_long
                ? protocol::failure(nullptr, -32700, "Parse error: the line is longer than 16 MiB")
                      .dump()
                : server.answer_line((*line)->bytes);
        if (!response) continue;
        auto text = std::move(*response) + '\n';
        if (auto written = channel->write(text); !written) {
            if (written.error() == std::errc::broken_pipe) return {};
            return core::fail(
                fmt::format("failed to write standard output: {}", written.error().message()));
        }
    }
}

}  // namespace korvel::mcp::serve
