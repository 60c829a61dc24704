// Loads a session of 100,000 events with 5,000 goal calls from a store on disk, then rebuilds
// its goals by the whole-session replay and by feeding every event to the incremental tracker,
// and prints each as a share of the loading time. Then runs 20,000 `goal_create` calls of one
// answer, as the agent does, and prints the mean time of the 100 calls that end with the 1,000th
// and of those that end with the 20,000th, and their ratio beside the target of about 1.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "extensions/goals/src/kept.hpp"
#include "extensions/goals/src/replay.hpp"
#include "extensions/goals/src/tools/create.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::millis;

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using Clock = std::chrono::steady_clock;

constexpr std::size_t event_count = 100'000;
constexpr std::size_t goal_calls = 5'000;
constexpr std::size_t events_per_call = event_count / goal_calls;  // 4 of them the goal call's

// The arguments of the n-th goal call: every fifth creates two goals, the others change one.
std::pair<std::string, std::string> goal_call(std::size_t n, std::mt19937& random) {
    if (n % 5 == 0)
        return {"goal_create", nlohmann::json{{"goals",
                                               {{{"title", fmt::format("Step {} of the plan", n)},
                                                 {"description", "what done means for this step"}},
                                                {{"title", fmt::format("Check step {}", n)}}}}}
                                   .dump()};
    static const char* statuses[] = {"in_progress", "working", "completed", "blocked"};
    auto goal = std::uniform_int_distribution<std::size_t>(1, 2 * (n / 5) + 2)(random);
    return {"goal_update", nlohmann::json{{"goalId", std::to_string(goal)},
                                          {"status", statuses[n % 4]},
                                          {"note", "what happened"}}
                               .dump()};
}

// What a turn of goal calls mostly consists of: an invocation, text, the call and a completion.
std::vector<Event> session_events() {
    std::mt19937 random(7);
    std::vector<Event> events;
    events.reserve(event_count);
    for (std::size_t n = 0; n < goal_calls; ++n) {
        auto id = fmt::format("toolu_{}", n);
        auto [name, arguments] = goal_call(n, random);
        events.push_back(Event::Invocation{"anthropic", "claude-sonnet-4-5", "default"});
        for (std::size_t i = 0; i < events_per_call - 6; ++i)
            events.push_back(Event::Response{
                ModelResponse::Text{fmt::format("token {} of a streamed answer ", i)},
                {.output = 1}});
        events.push_back(Event::Response{ModelResponse::ToolCall{id, name}, {}});
        events.push_back(Event::Response{ModelResponse::ToolArguments{id, arguments}, {}});
        events.push_back(Event::Completion{{}, {.input = 1200, .output = 48}, {}});
        events.push_back(Event::ToolStart{id});
        events.push_back(Event::ToolResult{id, ToolOutcome::Output{{}}});
    }
    return events;
}

// The best of three runs.
template <class F>
Clock::duration best(F run) {
    auto fastest = Clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        run();
        fastest = std::min(fastest, Clock::now() - start);
    }
    return fastest;
}

// The mean time in ms of each hundred calls that end at the 1,000th and at the 20,000th call
// of one answer that makes 20,000 `goal_create` calls.
std::optional<std::pair<double, double>> one_answer_of_calls() {
    constexpr std::size_t calls = 20'000;
    core::session::Session session{"bench", {}, core::Time{}};
    auto add = [&](Event event) { session.events.emplace_back(core::Time{}, std::move(event)); };
    add(Event::Invocation{"anthropic", "claude-sonnet-4-5", "default"});
    std::vector<nlohmann::json> arguments;
    for (std::size_t n = 0; n < calls; ++n) {
        auto id = fmt::format("toolu_{}", n);
        arguments.push_back({{"goals", {{{"title", fmt::format("Step {} of the plan", n)}}}}});
        add(Event::Response{ModelResponse::ToolCall{id, "goal_create"}, {}});
        add(Event::Response{ModelResponse::ToolArguments{id, arguments.back().dump()}, {}});
    }
    add(Event::Completion{{}, {.input = 1200, .output = 48}, {}});
    goals::tools::create::Create create(std::make_shared<goals::kept::Kept>());
    std::vector<double> took(calls);
    for (std::size_t n = 0; n < calls; ++n) {
        auto id = fmt::format("toolu_{}", n);
        add(Event::ToolStart{id});
        auto start = Clock::now();
        auto task = create.invoke(arguments[n], session);
        auto outcome = task->advance();
        took[n] = millis(Clock::now() - start);
        if (!outcome || !std::holds_alternative<ToolOutcome::Output>(outcome->kind)) {
            fmt::print(stderr, "call {} failed\n", n + 1);
            return std::nullopt;
        }
        add(Event::ToolResult{id, std::move(*outcome)});
    }
    if (goals::replay::store(session).goals().size() != calls) {
        fmt::print(stderr, "the calls did not make their goals\n");
        return std::nullopt;
    }
    auto mean = [&](std::size_t last) {
        double sum = 0;
        for (std::size_t n = last - 100; n < last; ++n)
            sum += took[n];
        return sum / 100;
    };
    return std::pair{mean(1'000), mean(calls)};
}

}  // namespace

int main() {
    auto folder = std::filesystem::temp_directory_path() /
                  ("korvel-bench-" + std::to_string(std::random_device{}()));
    int status = 0;
    {
        auto store = local::Local::open(folder / "korvel.db");
        if (!store) {
            fmt::print(stderr, "{}\n", store.error().message);
            return 1;
        }
        auto session = store->create_session();
        for (const auto& event : session_events()) {
            if (auto appended = store->append_event(session->id, core::Time{}, event); !appended) {
                fmt::print(stderr, "{}\n", appended.error().message);
                return 1;
            }
        }
        core::session::Session loaded;
        auto loading = best([&] {
            auto found = store->load_session(session->id);
            if (!found || !*found || (*found)->events.size() != event_count) {
                fmt::print(stderr, "the session did not load back whole\n");
                status = 1;
                return;
            }
            loaded = std::move(**found);
        });
        std::size_t goals = 0;
        auto replaying = best([&] { goals = goals::replay::store(loaded).goals().size(); });
        goals::replay::Changes fed;
        auto feeding = best([&] {
            goals::replay::Changes changes;
            for (std::size_t i = 0; i < loaded.events.size(); ++i)
                changes.feed(i, loaded.events[i].second);
            fed = std::move(changes);
        });
        if (fed.store().render_all() != goals::replay::store(loaded).render_all() ||
            goals != 2 * goal_calls / 5) {
            fmt::print(stderr, "the replays do not agree\n");
            status = 1;
        }
        fmt::print("load:   {} events, {} goal calls, {} goals in {:.1f} ms\n", event_count,
                   goal_calls, goals, millis(loading));
        fmt::print("replay: {:.2f} ms, {:.1f} % of loading (target at most 10 %)\n",
                   millis(replaying), 100 * millis(replaying) / millis(loading));
        fmt::print("feed:   {:.2f} ms, {:.1f} % of loading (target at most 5 %)\n", millis(feeding),
                   100 * millis(feeding) / millis(loading));
    }
    std::filesystem::remove_all(folder);
    if (auto calls = one_answer_of_calls()) {
        fmt::print(
            "goal_create in one answer of 20,000 calls: {:.3f} ms at the 1,000th call, "
            "{:.3f} ms at the 20,000th, ratio {:.2f} (target about 1)\n",
            calls->first, calls->second, calls->second / calls->first);
    } else {
        status = 1;
    }
    return status;
}
