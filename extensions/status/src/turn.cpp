#include "extensions/status/src/turn.hpp"

#include <cstddef>

#include "extensions/status/src/phase.hpp"
#include "extensions/status/src/responses.hpp"

namespace status::turn {

std::vector<double> costs(const core::session::Session& session) {
    using core::session::Event;
    responses::Responses responses;
    std::vector<std::size_t> starts;  // the number of responses when each turn began
    phase::Phase phase = phase::Phase::Idle;
    bool failed = false;
    for (std::size_t i = 0; i < session.events.size(); ++i) {
        const auto& [time, event] = session.events[i];
        const auto& kind = event.kind;
        bool prompt = std::holds_alternative<Event::Prompt>(kind);
        // An invocation after a failed call is its retry, within the same turn.
        if (prompt || (std::holds_alternative<Event::Invocation>(kind) &&
                       phase == phase::Phase::Idle && !failed))
            starts.push_back(responses.list().size());
        if (prompt || std::holds_alternative<Event::Interrupt>(kind)) failed = false;
        if (const auto* completion = std::get_if<Event::Completion>(&kind))
            failed = completion->error.has_value();
        phase = phase::next(phase, event);
        responses.feed(i, time, event);
    }

    const auto& list = responses.list();
    std::vector<double> out;
    for (std::size_t t = 0; t < starts.size(); ++t) {
        std::size_t end = t + 1 < starts.size() ? starts[t + 1] : list.size();
        if (starts[t] == end) continue;
        double cost = 0;
        for (std::size_t r = starts[t]; r < end; ++r)
            cost += list[r].usage.cost.value_or(0);
        out.push_back(cost);
    }
    return out;
}

}  // namespace status::turn
