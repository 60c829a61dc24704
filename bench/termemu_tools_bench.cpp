// The termemu tools as the agent loop runs them. termemu_snapshot without waits of an 80×24
// terminal that holds 1000 scroll-back rows, `scrollback` 1000: from the first advance to the
// outcome (a thread start, one lock, the text); target median ≤ 2 ms. termemu_send of one key
// to `cat`: from the invoke to the outcome, its 150 ms settle included; target median ≤ 200 ms.
// Beside the snapshot, its parts: the lock and the text alone, and a bare thread start and join,
// which on a loaded machine is most of it.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/statistics.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/termemu/termemu.hpp"
#include "extensions/termemu/tools/call.hpp"

namespace {

using statistics::median;
using statistics::millis;

using Clock = std::chrono::steady_clock;
using core::session::ToolOutcome;

struct Tools {
    termemu::Termemu termemu;
    core::session::Session session;
    std::map<std::string, std::shared_ptr<core::extension::tool::Tool>> tools;

    Tools() {
        for (auto& item : termemu.extension().items)
            if (auto* tool = std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
                tools[(*tool)->info().name] = *tool;
    }
    ~Tools() {
        for (auto& [id, terminal] : termemu.registry->take_all())
            terminal->terminate(std::chrono::seconds(1));
    }

    // The outcome, and the time from the first advance to it.
    std::pair<ToolOutcome, Clock::duration> run(const std::string& name,
                                                const nlohmann::json& arguments) {
        auto task = tools.at(name)->invoke(arguments, session);
        auto start = Clock::now();
        for (;;)
            if (auto outcome = task->advance()) return {std::move(*outcome), Clock::now() - start};
    }
};

void check(const ToolOutcome& outcome, const char* what) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind)) {
        fmt::print(stderr, "{} failed: {}\n", what, failure->message);
        std::exit(1);
    }
}

std::size_t lines(const ToolOutcome& outcome) {
    const auto& contents = std::get<ToolOutcome::Output>(outcome.kind).contents;
    const auto& text = std::get<core::session::Content::Text>(contents.at(1).kind).text;
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

int main() {
    Tools tools;
    auto [opened, _] =
        tools.run("termemu_open",
                  {{"command", "seq 1 1100; exec cat"}, {"waitFor", "1100"}, {"observe", "none"}});
    check(opened, "termemu_open");

    std::vector<double> snapshots;
    std::size_t shown = 0;
    for (int round = 0; round < 200; ++round) {
        auto [outcome, took] = tools.run("termemu_snapshot", {{"scrollback", 1000}});
        check(outcome, "termemu_snapshot");
        shown = lines(outcome);
        snapshots.push_back(millis(took));
    }
    fmt::print(
        "termemu_snapshot, 80x24 with scrollback 1000 ({} lines): median {:.3f} ms, "
        "max {:.3f} ms (target: median <= 2 ms)\n",
        shown, median(snapshots), *std::max_element(snapshots.begin(), snapshots.end()));

    auto [id, terminal] = *tools.termemu.registry->get(std::nullopt);
    std::vector<double> texts;
    std::vector<double> threads;
    for (int round = 0; round < 200; ++round) {
        auto start = Clock::now();
        {
            auto guard = terminal->lock();
            auto lines = termemu::tools::screen_lines(terminal->state(), 1000);
            std::string text;
            for (const auto& line : lines)
                text += line + "\n";
        }
        texts.push_back(millis(Clock::now() - start));
        start = Clock::now();
        std::thread([] {}).join();
        threads.push_back(millis(Clock::now() - start));
    }
    fmt::print(
        "  of which the lock and the text: median {:.3f} ms; a bare thread start and "
        "join here: median {:.3f} ms\n",
        median(texts), median(threads));

    std::vector<double> sends;
    for (int round = 0; round < 20; ++round) {
        auto start = Clock::now();
        auto [outcome, _] =
            tools.run("termemu_send",
                      {{"actions", {{{"action", "key"}, {"key", "a"}}}}, {"observe", "none"}});
        check(outcome, "termemu_send");
        sends.push_back(millis(Clock::now() - start));
    }
    fmt::print(
        "termemu_send of one key to cat: median {:.1f} ms, max {:.1f} ms "
        "(target: median <= 200 ms)\n",
        median(sends), *std::max_element(sends.begin(), sends.end()));
}
