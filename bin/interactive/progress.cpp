/*
 * Translates the events of an agent's turn into updates of the interface. Text, tool views and
 * notices go straight to the turn's reply, while recorded events set the activity label and feed
 * the status widgets. Interrupts and queued prompts travel the other way, read from the reply
 * whenever the agent asks.
 */
#include "bin/interactive/progress.hpp"

#include <utility>

#include "bin/agent/outcome.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/retry.hpp"

namespace korvel::interactive::progress {

using core::session::ToolOutcome;
using tui::app::entry::Entry;
using tui::app::entry::Output;
using tui::reply::Update;

bool countdown(std::chrono::nanoseconds wait, const tui::reply::Reply& reply) {
    // The retry code does the waiting; it is lent a test for interruption and a way to show the
    // seconds it counts.
    return agent::retry::wait_counting(
        wait, [&] { return reply.is_interrupted(); },
        [&](std::uint64_t seconds) {
            reply.send(Update::Activity{agent::activity::retrying(seconds)});
        });
}

Progress::Progress(tui::reply::Reply reply, status::Status& status, std::string provider,
                   core::provider::ModelInfo model)
    : reply_(std::move(reply)),
      status_(status),
      provider_(std::move(provider)),
      model_(std::move(model)) {
    reply_.send(Update::Activity{"Thinking"});
}

void Progress::thinking(std::string_view text) {
    reply_.output(Output::Stream{std::string(text), false});
}

void Progress::text(std::string_view text) {
    reply_.output(Output::Stream{std::string(text), true});
}

void Progress::notice(std::string_view text) {
    reply_.output(Output::Entry{Entry::Notice{std::string(text)}});
}

bool Progress::backoff(std::chrono::nanoseconds wait) {
    auto retry = countdown(wait, reply_);
    // The label after the countdown is shown even when it equals the one before it.
    activity_.forget();
    return retry;
}

void Progress::tool_started(std::string_view, core::Spans view) {
    reply_.start_tool(std::move(view));
}

void Progress::tool_updated(core::Spans view) {
    reply_.update_tool(std::move(view));
}

void Progress::tool_finished(std::string_view, core::Spans view, const ToolOutcome& outcome) {
    reply_.tool({std::move(view), agent::outcome::failure_mark(outcome)});
}

void Progress::recorded(const core::session::Session& session) {
    if (!session.events.empty()) {
        // Only the newest event is fed to the activity, so this has to be called after each event
        // for the label to follow them all. The status below catches up by itself.
        if (auto label = activity_.feed(session.events.back().second))
            reply_.send(Update::Activity{std::move(*label)});
    }
    status_.sync(session);
}

core::provider::CancellationCheck Progress::cancellation() {
    // The check holds its own copy of the reply and so does not depend on this observer's
    // lifetime.
    return [reply = reply_] { return reply.is_interrupted(); };
}

std::optional<core::session::Event> Progress::queued() {
    auto prompt = reply_.queued();
    if (!prompt) return std::nullopt;
    // A prompt typed during the turn is recorded under the provider and model of that turn.
    return agent::prompt(provider_, model_, std::nullopt, std::move(prompt->text),
                         std::move(prompt->images));
}

}  // namespace korvel::interactive::progress
