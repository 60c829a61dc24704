/*
 * Checks the line that sums up a turn: its duration, its writing speed and its cost, where an item
 * that cannot be told is left out. Small helpers build the events, and one table pairs records and
 * an elapsed time with the expected text.
 */
#include "bin/interactive/worker/turn.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::session::Event;
using core::session::Usage;
using korvel::interactive::worker::turn::summary;
using Records = std::vector<std::pair<core::Time, Event>>;

const core::Time t0 = core::Time(std::chrono::seconds(1'700'000'000));

Event invocation() {
    return Event::Invocation{"anthropic", "m", "v"};
}
Event completion(Usage usage) {
    return Event::Completion{{}, usage, std::nullopt};
}
Event response(Usage usage) {
    return Event::Response{core::session::ModelResponse::Text{"x"}, usage};
}
// A missing cost differs from a cost of zero: 0.0 prints "$0.00", while no value prints no cost
// item, or adds "+" to the sum of the costs that are known.
Usage usage(std::uint64_t output, std::optional<double> cost, std::uint64_t input = 0) {
    Usage used;
    used.output = output;
    used.input = input;
    used.cost = cost;
    return used;
}
// Tasks can be nested, and a table row wraps one inside another.
Event task(Event inner) {
    return Event::Task{"t1", std::move(inner)};
}

TEST(TurnSummary, DurationSpeedAndCost) {
    struct Case {
        const char* name;
        Records records;
        // Passed separately from the records' times: the first row shows 12.3s although its events
        // span 10s. Under a minute one decimal is kept, so 59.96s reads "60.0s"; with hours the
        // seconds are dropped.
        std::chrono::nanoseconds elapsed;
        std::string expected;
    };
    // Speed is output tokens over writing time: 500 tokens in 10s give 50, and 5 in 2s give 2.5,
    // shown as 3. In the last row the task's 1000 tokens stay out of the speed, 10 tokens in 1s,
    // but its cost joins the sum: 0.01 + 0.02 = 0.03.
    const std::vector<Case> cases = {
        {"the whole row",
         {{t0, invocation()}, {t0 + 10s, completion(usage(500, 0.0421))}},
         12340ms,
         "✓ 12.3s · 50 tok/s · $0.04"},
        {"seconds round up to the next minute's form only past 59", {}, 59960ms, "✓ 60.0s"},
        {"minutes", {}, 75s, "✓ 1m 15s"},
        {"hours", {}, 3h + 5min + 7s, "✓ 3h 05m"},
        {"below a cent", {{t0, completion(usage(0, 0.004))}}, 1s, "✓ 1.0s · <$0.01"},
        {"nothing", {{t0, completion(usage(0, 0.0))}}, 1s, "✓ 1.0s · $0.00"},
        {"no cost at all: no cost item",
         {{t0, completion(usage(0, std::nullopt, 9))}},
         1s,
         "✓ 1.0s"},
        {"a usage without its cost makes it incomplete",
         {{t0, completion(usage(0, 0.5))}, {t0, completion(usage(0, std::nullopt, 9))}},
         1s,
         "✓ 1.0s · $0.50+"},
        {"tokens without writing time: no speed",
         {{t0, completion(usage(40, std::nullopt))}},
         1s,
         "✓ 1.0s"},
        {"halves round away from zero",
         {{t0, invocation()}, {t0 + 2s, completion(usage(5, std::nullopt))}},
         3s,
         "✓ 3.0s · 3 tok/s"},
        {"the writing time runs from event to event",
         {{t0, invocation()},
          {t0 + 1s, response(usage(10, std::nullopt))},
          {t0 + 2s, completion(usage(10, std::nullopt))}},
         3s,
         "✓ 3.0s · 10 tok/s"},
        {"task events count in the cost, not the speed",
         {{t0, invocation()},
          {t0 + 1s, completion(usage(10, 0.01))},
          {t0 + 1s, task(task(completion(usage(1000, 0.02))))}},
         2s,
         "✓ 2.0s · 10 tok/s · $0.03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(c.records, c.elapsed), c.expected) << c.name;
}

}  // namespace
