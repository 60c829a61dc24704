// `korvel session` over 20 saved sessions of 10 events each and over 20 of 10,000 events each:
// prints the median wall time over 10 runs (after one warm-up) and the peak resident memory of
// each, and the ratio of the long sessions' figures to the short ones' beside the target of
// about 1 (a listing reads the rows it shows, not their events). For scale, the median time of
// `sqlite3 korvel.db 'select event from events'` on the long sessions' file.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench/child_timing.hpp"
#include "bench/statistics.hpp"
#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::session::Event;
using core::session::ModelResponse;

// One run's wall time in ms; none when it failed.
std::optional<double> measure(const platform::process::Command& command) {
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(command);
    if (!child) return std::nullopt;
    auto status = child->wait(Clock::now() + std::chrono::seconds(60));
    if (!status || !status->success()) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<double> median(const platform::process::Command& command, int rounds) {
    if (!measure(command)) return std::nullopt;  // warms the caches
    std::vector<double> walls;
    for (int i = 0; i < rounds; ++i) {
        auto wall = measure(command);
        if (!wall) return std::nullopt;
        walls.push_back(*wall);
    }
    return statistics::median(std::move(walls));
}

// A session of `count` events in the directory: turns of a prompt, an invocation, answer
// deltas and a completion.
bool fill(local::Local& store, const fs::path& directory, std::size_t count) {
    auto session = store.create_session();
    if (!session) return false;
    std::vector<std::pair<core::Time, Event>> events;
    events.emplace_back(core::Time{}, Event::WorkspaceChanged{{directory, std::nullopt}});
    for (std::size_t turn = 0; events.size() < count; ++turn) {
        events.emplace_back(core::Time{}, Event::Prompt{"anthropic",
                                                        {"claude-bench", "default"},
                                                        std::nullopt,
                                                        fmt::format("question {}", turn),
                                                        {}});
        events.emplace_back(core::Time{},
                            Event::Invocation{"anthropic", "claude-bench", "default"});
        for (int piece = 0; piece < 16 && events.size() + 1 < count; ++piece)
            events.emplace_back(core::Time{},
                                Event::Response{ModelResponse::Text{"a piece of the answer "}, {}});
        events.emplace_back(core::Time{}, Event::Completion{{}, {}, std::nullopt});
    }
    events.resize(count, {core::Time{}, Event::Interrupt{}});
    for (const auto& [time, event] : events)
        if (!store.append_event(session->id, std::chrono::system_clock::now(), event)) return false;
    return true;
}

struct Figures {
    double wall_ms = 0;
    double peak_mib = 0;
    double select_ms = 0;
};

// The listing's figures over 20 sessions of `count` events in a home of their own.
std::optional<Figures> listing(std::size_t count, int rounds) {
    fs::path root = fs::temp_directory_path() /
                    ("korvel-session-bench-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"config", "data/korvel", "home", "work"})
        fs::create_directories(root / folder);
    auto database = root / "data" / "korvel" / "korvel.db";
    {
        auto store = local::Local::open(database);
        if (!store) {
            fmt::print(stderr, "cannot open the store: {}\n", store.error().message);
            return std::nullopt;
        }
        for (int i = 0; i < 20; ++i)
            if (!fill(*store, fs::canonical(root / "work"), count)) {
                fmt::print(stderr, "cannot save the sessions\n");
                return std::nullopt;
            }
    }

    platform::process::Command list{KORVEL_EXECUTABLE, {"session"}};
    list.environment = {{"XDG_CONFIG_HOME", (root / "config").string()},
                        {"XDG_DATA_HOME", (root / "data").string()},
                        {"XDG_CACHE_HOME", (root / "cache").string()},
                        {"HOME", (root / "home").string()}};
    list.directory = root / "work";
    list.input = platform::process::Stdio::Null;
    list.output = platform::process::Stdio::Null;
    list.error = platform::process::Stdio::Null;
    platform::process::Command select = list;
    select.program = "sqlite3";
    select.arguments = {database.string(), "select event from events"};

    auto listed = median(list, rounds);
    auto peak = child_timing::peak_mib(list, root / "time.txt", 3, [](const auto& command) {
        return measure(command).has_value();
    });
    auto selected = median(select, rounds);
    fs::remove_all(root);
    if (!listed || !peak || !selected) {
        fmt::print(stderr, "a run failed\n");
        return std::nullopt;
    }
    return Figures{*listed, *peak, *selected};
}

}  // namespace

int main() {
    constexpr int rounds = 10;
    auto short_sessions = listing(10, rounds);
    auto long_sessions = listing(10'000, rounds);
    if (!short_sessions || !long_sessions) return 1;
    for (const auto& [count, figures] : {std::pair{10, *short_sessions}, {10'000, *long_sessions}})
        fmt::print(
            "korvel session (20 sessions of {} events): median {:.2f} ms wall, peak {:.1f} "
            "MiB\n",
            count, figures.wall_ms, figures.peak_mib);
    fmt::print("ratio of 10,000 to 10 events: {:.2f} wall, {:.2f} memory (target about 1)\n",
               long_sessions->wall_ms / short_sessions->wall_ms,
               long_sessions->peak_mib / short_sessions->peak_mib);
    fmt::print(
        "sqlite3 'select event from events' over the 10,000-event sessions: median {:.2f} "
        "ms wall\n",
        long_sessions->select_ms);
    return 0;
}
