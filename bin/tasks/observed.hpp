#pragma once

#include "bin/agent/observer.hpp"
#include "bin/tasks/tasks.hpp"

namespace korvel::tasks {

// The observer of every turn run through a tool set: passes everything to the caller's observer
// and joins the turn to the conversation's background tasks.
class Observed : public agent::Observer {
  public:
    Observed(agent::Observer& observer, Tasks tasks)
        : observer_(observer), tasks_(std::move(tasks)) {}

    void thinking(std::string_view text) override { observer_.thinking(text); }
    void text(std::string_view text) override { observer_.text(text); }
    void tool_requested(std::string_view name) override { observer_.tool_requested(name); }
    void invocation_finished() override { observer_.invocation_finished(); }
    void notice(std::string_view message) override { observer_.notice(message); }
    bool backoff(std::chrono::nanoseconds wait) override { return observer_.backoff(wait); }
    void tool_started(std::string_view name, core::Spans view) override {
        observer_.tool_started(name, std::move(view));
    }
    void tool_updated(core::Spans view) override { observer_.tool_updated(std::move(view)); }
    void tool_finished(std::string_view name, core::Spans view,
                       const core::session::ToolOutcome& outcome) override {
        observer_.tool_finished(name, std::move(view), outcome);
    }
    void recorded(const core::session::Session& session) override { observer_.recorded(session); }
    core::provider::CancellationCheck cancellation() override { return observer_.cancellation(); }
    bool is_interrupted() override { return observer_.is_interrupted(); }
    // The caller's pending events, then what the background work delivered since.
    TimedEvents pending() override;
    // Interrupts the background tasks too.
    void interrupted() override;
    std::optional<core::session::Event> queued() override { return observer_.queued(); }

  private:
    agent::Observer& observer_;
    Tasks tasks_;
};

}  // namespace korvel::tasks
