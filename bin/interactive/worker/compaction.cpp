#include "bin/interactive/worker/compaction.hpp"

#include <string>
#include <utility>

#include "bin/agent/recording.hpp"
#include "bin/interactive/progress.hpp"

namespace korvel::interactive::worker::compaction {

using core::session::Event;
using tui::app::entry::Entry;
using tui::app::entry::Output;
using tui::reply::Update;

bool compactable(const core::session::Session& session) {
    auto events = agent::conversation(session);
    auto start = events.begin();
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (std::holds_alternative<Event::Compaction>(it->event->kind)) start = std::next(it);
    }
    for (auto it = start; it != events.end(); ++it) {
        const auto* completion = std::get_if<Event::Completion>(&it->event->kind);
        if (completion && !completion->error) return true;
    }
    return false;
}

Compacting::Compacting(tui::reply::Reply reply) : reply_(std::move(reply)) {
    reply_.send(Update::Activity{"Compacting"});
}

void Compacting::notice(std::string_view text) {
    reply_.output(Output::Entry{Entry::Notice{std::string(text)}});
}

bool Compacting::backoff(std::chrono::nanoseconds wait) {
    auto retry = progress::countdown(wait, reply_);
    reply_.send(Update::Activity{"Compacting"});
    return retry;
}

core::provider::CancellationCheck Compacting::cancellation() {
    return [reply = reply_] { return reply.is_interrupted(); };
}

}  // namespace korvel::interactive::worker::compaction
