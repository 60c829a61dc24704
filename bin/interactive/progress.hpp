#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bin/agent/activity.hpp"
#include "bin/agent/observer.hpp"
#include "bin/interactive/status.hpp"
#include "core/model_info.hpp"
#include "core/session.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::progress {

// The observer of an ordinary turn: streams it to the interface through the turn's reply and
// keeps the activity line and the status widgets up to date.
class Progress : public agent::Observer {
  public:
    // Shows "Thinking" at once.
    Progress(tui::reply::Reply reply, status::Status& status, std::string provider,
             core::provider::ModelInfo model);

    void thinking(std::string_view text) override;
    void text(std::string_view text) override;
    void tool_requested(std::string_view) override { reply_.end_stream(); }
    void invocation_finished() override { reply_.end_stream(); }
    void notice(std::string_view text) override;
    bool backoff(std::chrono::nanoseconds wait) override;
    void tool_started(std::string_view name, core::Spans view) override;
    void tool_updated(core::Spans view) override;
    void tool_finished(std::string_view name, core::Spans view,
                       const core::session::ToolOutcome& outcome) override;
    void recorded(const core::session::Session& session) override;
    core::provider::CancellationCheck cancellation() override;
    bool is_interrupted() override { return reply_.is_interrupted(); }
    std::optional<core::session::Event> queued() override;

  private:
    agent::activity::Activity activity_;
    tui::reply::Reply reply_;
    status::Status& status_;
    std::string provider_;
    core::provider::ModelInfo model_;
};

// The countdown of a retry wait on the reply's activity line; false once the reply is
// interrupted.
bool countdown(std::chrono::nanoseconds wait, const tui::reply::Reply& reply);

}  // namespace korvel::interactive::progress
