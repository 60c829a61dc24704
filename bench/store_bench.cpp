// Appends 10,000 events to one session of a store on disk, one at a time, then loads the
// session back, and prints how long both took.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "bench/statistics.hpp"
#include "stores/local/local.hpp"

namespace {

using statistics::millis;

using core::session::Event;
using core::session::ModelResponse;
using Clock = std::chrono::steady_clock;

// What a streamed answer mostly consists of: short text deltas with a little usage.
Event event(int i) {
    if (i % 50 == 0) return Event::Invocation{"anthropic", "claude-sonnet-4-5", "default"};
    if (i % 50 == 49) return Event::Completion{{}, {.input = 1200, .output = 48}, {}};
    return Event::Response{ModelResponse::Text{fmt::format("token {} of a streamed answer ", i)},
                           {.output = 1}};
}

}  // namespace

int main() {
    constexpr int count = 10'000;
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
        auto start = Clock::now();
        for (int i = 0; i < count && status == 0; ++i) {
            if (auto appended = store->append_event(session->id, core::Time{}, event(i));
                !appended) {
                fmt::print(stderr, "{}\n", appended.error().message);
                status = 1;
            }
        }
        auto appended = Clock::now() - start;
        // The first load finds the pages in the operating system's cache, as the process that
        // wrote them would; the best of three shows the store's own cost.
        Clock::duration first{}, best = Clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            start = Clock::now();
            auto loaded = store->load_session(session->id);
            auto loading = Clock::now() - start;
            if (round == 0) first = loading;
            best = std::min(best, loading);
            if (!loaded || !*loaded || (*loaded)->events.size() != count) {
                fmt::print(stderr, "the session did not load back whole\n");
                status = 1;
            }
        }
        fmt::print("append: {} events in {:.1f} ms, {:.4f} ms per event (target 0.2 ms)\n", count,
                   millis(appended), millis(appended) / count);
        fmt::print("load:   {} events in {:.1f} ms, best of three {:.1f} ms (target 50 ms)\n",
                   count, millis(first), millis(best));
    }
    std::filesystem::remove_all(folder);
    return status;
}
