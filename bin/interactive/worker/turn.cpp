/*
 * Runs one model turn for the conversation and sums it up in a dim row of duration, writing speed
 * and cost. answer() notes how many events the session holds, lets the tool set run the turn, and
 * gives summary() just the events added since. Both figures are derived from those records and
 * left out when the records do not support them.
 */
#include "bin/interactive/worker/turn.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "bin/interactive/progress.hpp"
#include "bin/interactive/worker/conversation.hpp"
#include "bin/modes/settings.hpp"
#include "core/text.hpp"

namespace korvel::interactive::worker {

namespace turn {

namespace {

using core::session::Event;
using core::session::Usage;

// Uses the two largest units and drops the rest: 42.5 seconds give "42.5s", 75 give "1m 15s", and
// 3725 give "1h 02m".
std::string duration(std::chrono::nanoseconds elapsed) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Written out by hand: fmt's "{:.1}" is the general form ("1e+01").
    if (s < 60) return fmt::format("{:.1f}s", std::chrono::duration<double>(elapsed).count());
    if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
    return fmt::format("{}h {:02}m", s / 3600, s % 3600 / 60);
}

// Gives null for events that carry no usage; the pointer reaches into the event and is valid no
// longer than the event is.
const Usage* usage(const Event& event) {
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) return &response->usage;
    if (const auto* completion = std::get_if<Event::Completion>(&event.kind))
        return &completion->usage;
    return nullptr;
}

// Output tokens over the time the model spent writing them; task events stay closed.
std::optional<std::string> speed(Records records) {
    // The point from which the next usage record is timed. With an Invocation at 0 s, a Response
    // of 100 tokens at 2 s, an Invocation at 10 s and a Response of 50 at 13 s, writing is 2 + 3
    // seconds and the result 30 tok/s. The 8 seconds between are not counted.
    std::optional<core::Time> reference;
    std::uint64_t tokens = 0;
    std::chrono::nanoseconds writing{0};
    for (const auto& [time, event] : records) {
        if (std::holds_alternative<Event::Invocation>(event.kind)) {
            reference = time;
        } else if (const auto* used = usage(event)) {
            tokens += used->output;
            if (reference) {
                // Durations are added when time moved forward, so a clock that was set back cannot
                // shrink the total.
                if (time > *reference) writing += time - *reference;
            }
            reference = time;
        }
    }
    if (tokens == 0 || writing <= std::chrono::nanoseconds::zero()) return std::nullopt;
    double seconds = std::chrono::duration<double>(writing).count();
    return fmt::format("{} tok/s", std::lround(static_cast<double>(tokens) / seconds));
}

struct Cost {
    double sum = 0;
    bool seen = false;
    bool incomplete = false;

    // Unlike the speed, the cost goes into task events, down through nested ones.
    void add(const Event& event) {
        if (const auto* task = std::get_if<Event::Task>(&event.kind)) return add(*task->event);
        const auto* used = usage(event);
        if (!used) return;
        if (used->cost) {
            sum += *used->cost;
            seen = true;
        } else if (used->input != 0 || used->output != 0 || used->cache_read != 0 ||
                   used->cache_write != 0) {
            // Tokens were used but no price is known, so the sum is a lower bound and gets a "+".
            // Usage that is zero throughout leaves the sum complete.
            incomplete = true;
        }
    }
};

std::optional<std::string> cost(Records records) {
    Cost cost;
    for (const auto& [time, event] : records)
        cost.add(event);
    if (!cost.seen) return std::nullopt;
    double m = cost.sum < 0 ? 0 : cost.sum;
    // Rounds down to whole cents. The small addition makes up for binary fractions: 0.29 * 100
    // comes out just under 29 and would otherwise show as $0.28. A positive sum below one cent,
    // such as 0.004, shows as "<$0.01".
    auto cents = static_cast<std::uint64_t>(std::floor(m * 100 + 0.000001));
    std::string text = cost.sum > 0 && cents == 0
                           ? std::string("<$0.01")
                           : fmt::format("${}.{:02}", cents / 100, cents % 100);
    return text + (cost.incomplete ? "+" : "");
}

}  // namespace

std::string summary(Records records, std::chrono::nanoseconds elapsed) {
    std::string text = "✓ " + duration(elapsed);
    for (const auto& item : {speed(records), cost(records)})
        if (item) text += " · " + *item;
    return text;
}

}  // namespace turn

void Conversation::answer(const tui::reply::Reply& reply) {
    describe();
    auto account = this->account;
    auto model = this->model;
    auto label = account.identifier();
    if (auto connected = connect(account); !connected) {
        reply.output(tui::app::entry::Output::Entry{
            tui::app::entry::Entry::Notice{connected.error().render()}});
        return;
    }
    // Started after connecting, so the duration covers the turn alone.
    auto started = std::chrono::steady_clock::now();
    // An index rather than an iterator, because the turn appends to the vector and may reallocate
    // it.
    std::size_t from = session.events.size();
    progress::Progress progress(reply, status, std::string(account.provider().id), model);
    auto system = modes::settings::system(tools.system, settings);
    auto ran = tools.run(settings, account, *provider, model, session, system, progress);
    auto elapsed = std::chrono::steady_clock::now() - started;
    // An error becomes a notice that names the account, a false result shows the summary, and a
    // true one adds nothing here.
    if (!ran) {
        reply.output(tui::app::entry::Output::Entry{
            tui::app::entry::Entry::Notice{fmt::format("{}: {}", label, ran.error().render())}});
    } else if (!*ran) {
        auto records = turn::Records(session.events).subspan(from);
        core::Style dim;
        dim.dim = true;
        reply.view({core::Span::text(turn::summary(records, elapsed), dim)});
    }
    select();
}

}  // namespace korvel::interactive::worker
