/*
 * Splits a session's responses into turns and sums the dollars of each. Turns stores only how many
 * responses existed when each turn began, so a turn is a range of indexes into the list of the
 * accounting fed along.
 */
#include "extensions/status/src/turn.hpp"

namespace status::turn {

void Turns::feed(const core::session::Event& event, std::size_t responses) {
    using core::session::Event;
    const auto& kind = event.kind;
    bool prompt = std::holds_alternative<Event::Prompt>(kind);
    if (prompt || (std::holds_alternative<Event::Invocation>(kind) &&
                   phase_ == phase::Phase::Idle && !failed_))
        starts_.push_back(responses);
    if (prompt || std::holds_alternative<Event::Interrupt>(kind)) failed_ = false;
    if (const auto* completion = std::get_if<Event::Completion>(&kind))
        failed_ = completion->error.has_value();
    // Comes last, as the check for a new turn needs the phase before this event.
    phase_ = phase::next(phase_, event);
}

std::vector<double> Turns::costs(const std::vector<responses::Response>& responses) const {
    std::vector<double> out;
    // With starts 0, 2, 2 and three responses the turns cover [0, 2), nothing and [2, 3), which
    // gives two sums.
    for (std::size_t t = 0; t < starts_.size(); ++t) {
        std::size_t end = t + 1 < starts_.size() ? starts_[t + 1] : responses.size();
        if (starts_[t] == end) continue;
        double cost = 0;
        for (std::size_t r = starts_[t]; r < end; ++r)
            cost += responses[r].usage.cost.value_or(0);
        out.push_back(cost);
    }
    return out;
}

std::vector<double> costs(const core::session::Session& session) {
    responses::Responses responses;
    Turns turns;
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        const auto& [time, event] = session.events[i];
        // Counted before the accounting takes the event, so a response that this event creates
        // falls in the turn it opens.
        turns.feed(event, responses.list().size());
        responses.feed(i, time, event);
    }
    return turns.costs(responses.list());
}

}  // namespace status::turn
