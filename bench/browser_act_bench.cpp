// A browser_act call of 10 click steps on a static page with observe "none", beside the same 10
// clicks performed one by one on the held tab: the median time of one step (target at most
// 60 ms) and the median time the call takes beyond its steps, for its marks, changes and settle
// (target at most 350 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/act.hpp"
#include "extensions/browser/src/tools/context.hpp"

namespace {

namespace fs = std::filesystem;
namespace act = browser::tools::act;
using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis;
constexpr int rounds = 15;
constexpr int steps = 10;

constexpr std::string_view build = R"js(
    document.body.innerHTML = Array.from({length: 10}, (_, i) =>
        `<button id="b${i}" onclick="this.dataset.clicks = (+this.dataset.clicks || 0) + 1">` +
        `Button ${i}</button>`).join(' ');
    document.querySelectorAll('button').length)js";

}  // namespace

int main() {
    auto program = browser::discovery::on_path("chromium");
    if (!program) {
        fmt::print(stderr, "chromium is not installed\n");
        return 1;
    }
    auto profiles = fs::temp_directory_path() /
                    fmt::format("korvel-act-bench-{}", Clock::now().time_since_epoch().count());
    auto handle = browser::Browsers::with_options(
        {.executable = *program, .profile_root = profiles, .startup = std::chrono::seconds(60)});
    browser::browser::Control control;
    auto started = handle.shared()->browser(control);
    if (!started) {
        fmt::print(stderr, "{}\n", started.error());
        return 1;
    }
    auto running = started->running;
    auto tab = running->open_tab(Clock::now() + std::chrono::seconds(30), control);
    if (!tab) {
        fmt::print(stderr, "{}\n", tab.error());
        return 1;
    }
    browser::tools::make_current(*running, *tab);
    {
        auto page = browser::page::Page::acquire(running, *tab, control);
        if (!page) {
            fmt::print(stderr, "{}\n", page.error());
            return 1;
        }
        auto made = page->call("Runtime.evaluate",
                               {{"expression", std::string(build)}, {"returnByValue", true}});
        if (!made) {
            fmt::print(stderr, "{}\n", made.error());
            return 1;
        }
    }
    act::Parameters parameters;
    parameters.observe = browser::tools::Observe::None;
    std::vector<act::Step> clicks;
    for (int i = 0; i < steps; ++i) {
        nlohmann::json step = {{"action", "click"}, {"target", fmt::format("#b{}", i)}};
        parameters.actions.push_back(step);
        clicks.push_back(act::read_step(step).value());
    }

    std::vector<double> per_step, beyond;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        std::optional<std::size_t> failed_step;
        auto start = Clock::now();
        auto result = act::run(handle, parameters, std::nullopt, control, failed_step);
        double call = millis(Clock::now() - start);
        if (!result || failed_step) {
            fmt::print(stderr, "the call failed: {}\n",
                       result ? act::describe(parameters.actions[*failed_step]) : result.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(running, *tab, control);
        if (!page) {
            failed = true;
            break;
        }
        double total = 0;
        for (const auto& step : clicks) {
            auto before = Clock::now();
            auto done = act::perform(*page, step, std::nullopt, before + std::chrono::seconds(10));
            double took = millis(Clock::now() - before);
            if (!done) {
                fmt::print(stderr, "{}\n", done.error());
                failed = true;
                break;
            }
            per_step.push_back(took);
            total += took;
        }
        beyond.push_back(call - total);
    }
    int status = 1;
    if (!failed) {
        fmt::print(
            "one click step            median {:7.2f} ms over {} steps (target at most 60)\n",
            median(per_step), per_step.size());
        fmt::print(
            "the call beyond its steps median {:7.2f} ms over {} calls (target at most 350)\n",
            median(beyond), beyond.size());
        status = 0;
    }
    running.reset();
    handle.close();
    fs::remove_all(profiles);
    return status;
}
