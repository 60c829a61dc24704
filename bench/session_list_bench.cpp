// `korvel session` over 20 saved sessions of 2,000 events each, against `sqlite3 korvel.db
// 'select event from events'` on the same file: prints the median wall time of each over 10
// runs (after one warm-up), and their ratio beside the target of at most 3.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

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

}  // namespace

int main() {
    fs::path root = fs::temp_directory_path() /
                    ("korvel-session-bench-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"config", "data/korvel", "home", "work"})
        fs::create_directories(root / folder);
    auto database = root / "data" / "korvel" / "korvel.db";
    {
        auto store = local::Local::open(database);
        if (!store) {
            fmt::print(stderr, "cannot open the store: {}\n", store.error().message);
            return 1;
        }
        for (int i = 0; i < 20; ++i)
            if (!fill(*store, fs::canonical(root / "work"), 2000)) {
                fmt::print(stderr, "cannot save the sessions\n");
                return 1;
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

    constexpr int rounds = 10;
    auto listed = median(list, rounds);
    auto selected = median(select, rounds);
    fs::remove_all(root);
    if (!listed || !selected) {
        fmt::print(stderr, "a run failed\n");
        return 1;
    }
    fmt::print(
        "korvel session (20 sessions of 2000 events): median {:.2f} ms wall\n"
        "sqlite3 'select event from events' on the same file: median {:.2f} ms wall\n"
        "ratio {:.2f} (target at most 3)\n",
        *listed, *selected, *listed / *selected);
    return 0;
}
