// A session of 100,000 events with background tasks, tasks of tasks, titles, compactions and
// rollbacks is saved to a store on disk and loaded back. Prints how long feeding every event to
// the five status widgets and building the usage report take, beside the load.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/status/src/commands/report.hpp"
#include "extensions/status/src/status.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::millis;

using core::session::Event;
using core::session::ModelResponse;
using core::session::Usage;
using Clock = std::chrono::steady_clock;

constexpr std::size_t count = 100'000;

class Recorder {
  public:
    void add(Event event) {
        if (events.size() == count) return;
        now += std::chrono::milliseconds(40);
        events.emplace_back(now, std::move(event));
    }
    // A model call of `deltas` streamed text pieces, optionally ending in a tool call.
    void call(const std::function<Event(Event)>& in, int deltas, bool tool, Usage usage) {
        add(in(Event::Invocation{"anthropic", "claude-sonnet-4-5", "default"}));
        for (int i = 0; i < deltas; ++i)
            add(in(Event::Response{ModelResponse::Text{"a streamed piece of the answer "},
                                   {.output = 1}}));
        if (tool) add(in(Event::Response{ModelResponse::ToolCall{"call", "fs_read"}, {}}));
        add(in(Event::Completion{{}, usage, {}}));
    }

    std::vector<std::pair<core::Time, Event>> events;
    core::Time now = core::Time{} + std::chrono::hours(24 * 365 * 50);
};

std::vector<std::pair<core::Time, Event>> session_events() {
    Recorder r;
    auto main = [](Event event) -> Event { return event; };
    for (int turn = 0; r.events.size() < count; ++turn) {
        core::provider::ModelInfo model{"claude-sonnet-4-5", "default", 200'000, {}, false, false};
        r.add(Event::Prompt{"anthropic", model, std::nullopt, "the next step", {}});
        if (turn == 0)
            r.add(Event::Title{
                "A long session",
                core::session::Generation{
                    "anthropic", "claude-haiku-4-5", "default", {.input = 300, .output = 10}}});
        r.call(main, 30, true, {.input = 20'000, .output = 400, .cache_read = 9000, .cost = 0.02});
        if (turn % 5 == 0) {
            // A task, and a task of that task, stream their events into the main conversation.
            std::string id = std::to_string(turn / 5 + 1);
            auto task = [&](Event event) -> Event { return Event::Task{id, std::move(event)}; };
            auto nested = [&](Event event) -> Event {
                return Event::Task{id, Event{Event::Task{"1", std::move(event)}}};
            };
            r.add(task(Event::Prompt{"anthropic", model, std::nullopt, "look into it", {}}));
            r.call(task, 20, true, {.input = 8000, .output = 300, .cost = 0.01});
            r.call(nested, 10, false, {.input = 3000, .output = 100});
            r.call(task, 10, false, {.input = 9000, .output = 200, .cost = 0.01});
        }
        r.add(Event::ToolStart{"call"});
        r.add(Event::ToolResult{"call", core::session::ToolOutcome::Output{{}}});
        r.call(main, 20, false, {.input = 21'000, .output = 300, .cost = 0.02});
        if (turn % 40 == 39)
            r.add(Event::Compaction{"anthropic",
                                    "claude-sonnet-4-5",
                                    "default",
                                    "summary",
                                    {.input = 60'000, .output = 2000, .cost = 0.1}});
        if (turn % 97 == 96) r.add(Event::Rollback{r.events.size() - 30});
    }
    return r.events;
}

// The best of five runs: the machine may be busy with other work meanwhile.
template <class Work>
Clock::duration best(Work&& work) {
    auto fastest = Clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        work();
        fastest = std::min(fastest, Clock::now() - start);
    }
    return fastest;
}

}  // namespace

int main() {
    auto folder = std::filesystem::temp_directory_path() /
                  ("korvel-status-bench-" + std::to_string(std::random_device{}()));
    int status = 0;
    {
        auto store = local::Local::open(folder / "korvel.db");
        if (!store) {
            fmt::print(stderr, "{}\n", store.error().message);
            return 1;
        }
        auto session = store->create_session();
        auto events = session_events();
        for (const auto& [time, event] : events) {
            if (auto appended = store->append_event(session->id, time, event); !appended) {
                fmt::print(stderr, "{}\n", appended.error().message);
                return 1;
            }
        }

        std::optional<core::session::Session> loaded;
        auto loading = best([&] {
            auto result = store->load_session(session->id);
            if (result && *result) loaded = std::move(**result);
        });
        if (!loaded || loaded->events.size() != count) {
            fmt::print(stderr, "the session did not load back whole\n");
            return 1;
        }

        std::size_t shown = 0;
        auto feeding = best([&] {
            std::vector<std::shared_ptr<core::extension::widget::Widget>> widgets;
            for (auto& item : status::Status::extension().items)
                if (auto* widget =
                        std::get_if<std::shared_ptr<core::extension::widget::Widget>>(&item.kind))
                    widgets.push_back(*widget);
            for (std::size_t i = 0; i < loaded->events.size(); ++i)
                for (const auto& widget : widgets)
                    widget->feed(i, loaded->events[i].first, loaded->events[i].second);
            for (const auto& widget : widgets)
                shown += widget->render().size();
        });
        std::size_t spans = 0;
        auto reporting = best([&] { spans = status::commands::report::report(*loaded).size(); });
        if (shown == 0 || spans < 10) status = 1;

        double load = millis(loading);
        fmt::print("load:   {} events in {:.1f} ms (best of five)\n", count, load);
        fmt::print(
            "widgets: feeding every event to the five widgets {:.1f} ms, {:.1f} % of the "
            "load (target at most 5 %)\n",
            millis(feeding), 100 * millis(feeding) / load);
        fmt::print(
            "usage:  building the report {:.1f} ms, {:.1f} % of the load (target at most "
            "10 %)\n",
            millis(reporting), 100 * millis(reporting) / load);
    }
    std::filesystem::remove_all(folder);
    return status;
}
