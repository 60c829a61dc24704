#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/provider.hpp"
#include "core/session.hpp"
#include "core/span.hpp"
#include "core/time.hpp"

namespace korvel::agent {

using TimedEvents = std::vector<std::pair<core::Time, core::session::Event>>;

// What the agent loop reports to whoever started a turn, and what it asks of them. The loop holds
// it for one call and calls it only from its own thread; only the cancellation check it hands out
// may be called from elsewhere.
class Observer {
  public:
    virtual ~Observer() = default;

    // A thinking delta, preceded by its separator when that is not empty.
    virtual void thinking(std::string_view) {}
    virtual void text(std::string_view) {}
    virtual void tool_requested(std::string_view) {}
    // After every attempt of a model invocation, before any retry decision.
    virtual void invocation_finished() {}
    virtual void notice(std::string_view) {}
    // Before each retry: true to retry. By default waits, giving up once interrupted.
    virtual bool backoff(std::chrono::nanoseconds wait);
    virtual void tool_started(std::string_view name, core::Spans view) = 0;
    virtual void tool_updated(core::Spans) {}
    virtual void tool_finished(std::string_view name, core::Spans view,
                               const core::session::ToolOutcome& outcome) = 0;
    // After every event appended to the session, stored or not.
    virtual void recorded(const core::session::Session&) {}
    // Asked once per invocation attempt; the check goes to the provider.
    virtual core::provider::CancellationCheck cancellation() {
        return [] { return false; };
    }
    virtual bool is_interrupted() { return false; }
    // Events from outside the turn (finished background tasks and the like) to record.
    virtual TimedEvents pending() { return {}; }
    // Once, when the turn ends because of an interruption, before the interrupt is recorded.
    virtual void interrupted() {}
    // A prompt queued while the turn ran, taken after each cycle's tool calls.
    virtual std::optional<core::session::Event> queued() { return std::nullopt; }
};

}  // namespace korvel::agent
