#pragma once

#include <optional>
#include <string>

#include "bin/agent/activity.hpp"
#include "bin/agent/observer.hpp"
#include "bin/serve/hub.hpp"
#include "bin/serve/inbox.hpp"
#include "core/model_info.hpp"

namespace korvel::serve::progress {

// The observer of one turn of a served session: it shows the turn's progress through the hub
// and hands the loop the prompts that were queued meanwhile, merged into one. A served turn is
// never interrupted through it.
class Progress : public agent::Observer {
  public:
    Progress(hub::Hub& hub, worker::Inbox& inbox, const std::string& provider,
             const core::provider::ModelInfo& model)
        : hub_(hub), inbox_(inbox), provider_(provider), model_(model) {}

    void tool_started(std::string_view name, core::Spans view) override;
    void tool_updated(core::Spans view) override;
    void tool_finished(std::string_view name, core::Spans view,
                       const core::session::ToolOutcome& outcome) override;
    void recorded(const core::session::Session& session) override;
    std::optional<core::session::Event> queued() override;

  private:
    void view(std::optional<core::Spans> spans);

    agent::activity::Activity activity_;
    hub::Hub& hub_;
    worker::Inbox& inbox_;
    const std::string& provider_;
    const core::provider::ModelInfo& model_;
};

}  // namespace korvel::serve::progress
