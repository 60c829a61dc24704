/*
 * Passes what happens in a turn on to the hub and feeds queued prompts back into that turn. The
 * turn calls it as its observer, and it shares the inbox with the worker's job loop, which reads
 * `taken` when the turn ends.
 */
#include "bin/serve/progress.hpp"

#include "bin/agent/recording.hpp"

namespace korvel::serve::progress {

void Progress::tool_started(std::string_view, core::Spans view) {
    this->view(std::move(view));
}

void Progress::tool_updated(core::Spans view) {
    this->view(std::move(view));
}

void Progress::tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) {
    // The finished tool's own view is dropped, and the activity is left without one.
    view(std::nullopt);
}

void Progress::recorded(const core::session::Session& session) {
    hub_.publish(session);
    if (session.events.empty()) return;
    // Only the newest event is fed, so this counts on a call after each recorded event; an event
    // that yields no step keeps the one shown.
    if (auto step = activity_.feed(session.events.back().second))
        hub_.update_activity(
            [&](core::client::Activity& activity) { activity.step = std::move(*step); });
}

std::optional<core::session::Event> Progress::queued() {
    auto prompts = inbox_.take_prompts();
    if (!prompts) return std::nullopt;
    auto count = prompts->texts.size();
    // Added up, not set, because one turn can take prompts several times before `Conversation`
    // reports them.
    inbox_.taken += count;
    hub_.take_queued(count);
    return agent::prompt(provider_, model_, std::move(prompts->system), prompts->joined(),
                         std::move(prompts->attachments));
}

void Progress::view(std::optional<core::Spans> spans) {
    hub_.update_activity(
        [&](core::client::Activity& activity) { activity.view = std::move(spans); });
}

}  // namespace korvel::serve::progress
