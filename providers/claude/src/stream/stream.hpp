#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "providers/claude/src/protocol.hpp"
#include "providers/claude/src/stream/blocks.hpp"
#include "providers/common/count.hpp"

// The events of one Claude Code answer, read from its connection: response items as they
// stream, then one completion carrying the facts, the usage and any error.
namespace claude::stream {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::Usage;

// Claude Code repeats cumulative counts; each increase is handed out once.
struct Tokens {
    Usage seen;
    Usage unsent;
    provider_common::CountWarning warning{"Claude Code"};

    void report(const nlohmann::json& usage);
};

// The retryable error of a response that was replaced or ended without a stop reason.
ModelProviderError recovered_response();

// The "index" of a content event.
blocks::Result<std::uint64_t> index(const nlohmann::json& event);

// Where the stream's messages come from: a connection to a child, or another reader of the
// same lines.
class Source {
  public:
    virtual ~Source() = default;
    // The next message once the replay is done.
    virtual process::Result<nlohmann::json> next() = 0;
    // Counts the read time-out from now.
    virtual void resume() = 0;
    virtual const tools::Tools& tools() const = 0;
};

class Stream : public core::Iterator<Event> {
  public:
    Stream(protocol::Connection connection, process::Cancel cancelled);
    Stream(std::unique_ptr<Source> source, process::Cancel cancelled);

    std::optional<Event> next() override;

  private:
    blocks::Result<void> handle(const nlohmann::json& message);
    blocks::Result<void> stream_event(const nlohmann::json& event);
    blocks::Result<void> assistant(const nlohmann::json& message);
    blocks::Result<void> result(const nlohmann::json& message);
    blocks::Result<void> stop(std::string reason);
    void finish(std::optional<ModelProviderError> error);
    void queue_all(std::vector<Event> events);
    void end();

    Tokens tokens_;
    bool rate_limited_ = false;
    std::optional<std::uint64_t> resets_at_;
    std::unique_ptr<Source> connection_;
    std::deque<Event> queue_;
    std::optional<std::string> model_;
    std::optional<std::string> message_id_;
    std::optional<std::string> request_id_;
    std::optional<std::string> stop_reason_;
    std::optional<std::string> assistant_error_;
    process::Cancel cancelled_;
    blocks::Blocks blocks_;
    bool started_ = false;
};

}  // namespace claude::stream
