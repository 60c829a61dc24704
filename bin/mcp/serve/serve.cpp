#include "bin/mcp/serve/serve.hpp"

#include <fmt/format.h>

#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "bin/agent/workspace.hpp"
#include "bin/mcp/serve/agent.hpp"
#include "bin/mcp/serve/tools.hpp"
#include "core/channel.hpp"
#include "platform/protocol_stdio.hpp"

namespace korvel::mcp::serve {

namespace {

constexpr std::size_t line_limit = 16 * 1024 * 1024;
// Lines read ahead while a request runs, so that a cancel notice behind them is still seen.
constexpr std::size_t read_ahead = 256;

core::Result<std::unique_ptr<protocol::Toolbox>> toolbox(const Options& options,
                                                         const core::session::Workspace& place) {
    if (options.agent) {
        auto delegate = TRY(agent::Delegate::create(
            place, agent::Settings{options.mcp_configs, options.model, options.system}));
        return std::make_unique<agent::Delegate>(std::move(delegate));
    }
    return std::make_unique<tools::Bundled>(TRY(tools::Bundled::create(place)));
}

// The request that runs and those cancelled before they ran, shared by the reading thread and
// the one that answers.
class Cancels {
  public:
    // Whether the request may run; from now on a cancel of it stops `stop`.
    bool start(const std::optional<nlohmann::json>& id, std::stop_source stop) {
        std::lock_guard lock(mutex_);
        if (id && std::erase(cancelled_, *id) > 0) return false;
        running_ = id;
        stop_ = std::move(stop);
        return true;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        running_.reset();
    }
    void cancel(const nlohmann::json& id) {
        std::lock_guard lock(mutex_);
        if (running_ == id) {
            stop_.request_stop();
            return;
        }
        if (cancelled_.size() < read_ahead) cancelled_.push_back(id);
    }

  private:
    std::mutex mutex_;
    std::optional<nlohmann::json> running_;
    std::stop_source stop_;
    std::vector<nlohmann::json> cancelled_;
};

// A line to answer; empty when it was too long to hold.
struct Request {
    std::string line;
    std::optional<nlohmann::json> id;
};

// Answers the lines one at a time, in order, until the reader is gone or a write fails. A
// cancelled request is not answered (the client no longer waits for it).
core::Result<void> answer(protocol::Server& server, core::Receiver<Request>& requests,
                          Cancels& cancels, platform::protocol_stdio::Channel& channel) {
    while (auto request = requests.recv()) {
        std::stop_source stop;
        if (!cancels.start(request->id, stop)) continue;
        auto response =
            request->line.empty()
                ? protocol::failure(nullptr, -32700, "Parse error: the line is longer than 16 MiB")
                      .dump()
                : server.answer_line(request->line, stop.get_token());
        cancels.finish();
        if (!response || stop.stop_requested()) continue;
        auto text = std::move(*response) + '\n';
        if (auto written = channel.write(text); !written) {
            if (written.error() == std::errc::broken_pipe) return {};
            return core::fail(
                fmt::format("failed to write standard output: {}", written.error().message()));
        }
    }
    return {};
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

    // This thread reads, so that a cancel notice reaches the request it names while that runs;
    // another answers.
    Cancels cancels;
    auto [sender, receiver] = core::make_channel<Request>(read_ahead);
    core::Result<void> answered;
    std::jthread answering([&, lines = std::move(receiver)]() mutable {
        try {
            answered = answer(server, lines, cancels, *channel);
        } catch (const std::exception& e) {
            answered = core::fail(fmt::format("the MCP server failed: {}", e.what()));
        }
        // Whatever ended the answers ends the reading too.
        channel->interrupt();
    });
    core::Result<void> read;
    for (;;) {
        auto line = channel->read_line(line_limit);
        if (!line) {
            if (line.error() != std::errc::operation_canceled)
                read = core::fail(
                    fmt::format("failed to read standard input: {}", line.error().message()));
            break;
        }
        if (!*line) break;
        // A line too long to hold goes on empty, to be answered in its turn.
        auto notice = protocol::notice((*line)->bytes);
        if (notice.cancelled) {
            cancels.cancel(*notice.cancelled);
            continue;
        }
        if (!sender.send({std::move((*line)->bytes), std::move(notice.request)})) break;
    }
    { auto ended = std::move(sender); }
    answering.join();
    if (!answered) return answered;
    return read;
}

}  // namespace korvel::mcp::serve
