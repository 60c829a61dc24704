#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/claude/src/config.hpp"
#include "providers/claude/src/process/process.hpp"
#include "providers/claude/src/scratch.hpp"
#include "providers/claude/src/tools.hpp"

// One conversation with one Claude Code child in its streaming JSON mode: the control
// handshake, the replay of the conversation as acknowledged history lines, and the answers to
// the requests Claude Code sends to the in-process MCP server `korvel`.
namespace claude::protocol {

using process::Result;

// The model a child runs, and its effort ("default" leaves the effort to Claude Code).
struct Model {
    std::string name;
    std::string variant;
};

class Connection {
  public:
    static Result<Connection> start(const config::Config& config, const std::optional<Model>& model,
                                    std::string system_prompt, tools::Tools tools,
                                    process::Cancel cancel);

    // The answer to the initialize request; it holds the model catalogue.
    Result<nlohmann::json> initialize();
    // The context window of the child's model, in tokens.
    Result<std::optional<std::uint64_t>> context_window();
    // Starts replaying the messages ({"role", "content"}); the last must be the user's.
    Result<void> begin(std::vector<nlohmann::json> messages);
    // The next message for the reader once the replay is done.
    Result<nlohmann::json> next();
    // Counts the read time-out from now.
    void resume() { activity_ = clock_(); }

    const tools::Tools& tools() const { return tools_; }
    // Ends the child; later reads fail.
    void stop() { process_.stop(); }

  private:
    Connection(scratch::Folder workdir, process::Process process, std::string system_prompt,
               tools::Tools tools, const config::Config& config);

    Result<void> check(core::Duration limit) const;
    Result<void> write(const nlohmann::json& value, core::Duration limit);
    Result<nlohmann::json> read(core::Duration limit);
    // Sends a control request and waits for its response (the "response" object, whatever its
    // subtype), answering the child's own requests meanwhile.
    Result<nlohmann::json> request(std::string_view id, nlohmann::json body);
    Result<void> feed();
    // Whether the message was a control request or cancellation, answered or ignored.
    Result<bool> control(const nlohmann::json& message, core::Duration limit);
    Result<void> reply(const nlohmann::json& request, nlohmann::json answer, core::Duration limit);

    // Declared first so that it is removed after the child is gone.
    scratch::Folder workdir_;
    process::Process process_;
    std::string system_prompt_;
    tools::Tools tools_;
    std::deque<nlohmann::json> history_;
    std::optional<std::string> pending_;
    core::Duration startup_timeout_;
    core::Duration read_timeout_;
    process::Clock clock_;
    process::Instant activity_;
    std::uint64_t line_count_ = 0;
};

// The arguments of a stream child, before the tool and model options.
std::vector<std::string> arguments(bool tools, const std::optional<Model>& model);
// The uuid of a history line.
std::string line_uuid(std::uint64_t line);

// The error a "result" or "error" message reports.
core::provider::ModelProviderError result_error(const nlohmann::json& message);
// The error text of a message.
std::string message(const nlohmann::json& value);

}  // namespace claude::protocol
