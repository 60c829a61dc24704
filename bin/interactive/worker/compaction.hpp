#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "bin/agent/observer.hpp"
#include "core/session.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::worker::compaction {

// Whether a model response finished normally since the last compaction.
bool compactable(const core::session::Session& session);

// The observer of the summarising call: only "Compacting", notices and retry countdowns show.
class Compacting : public agent::Observer {
  public:
    explicit Compacting(tui::reply::Reply reply);

    void notice(std::string_view text) override;
    bool backoff(std::chrono::nanoseconds wait) override;
    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) override {}
    core::provider::CancellationCheck cancellation() override;
    bool is_interrupted() override { return reply_.is_interrupted(); }

  private:
    tui::reply::Reply reply_;
};

}  // namespace korvel::interactive::worker::compaction
