// A browser_act call of 10 click steps on a static page with observe "none", beside the same 10
// clicks performed one by one on the held tab: the median time of one step (target at most
// 60 ms) and the median time the call takes beyond its steps, for its marks, changes and settle
// (target at most 350 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"
#include "extensions/browser/src/tools/act.hpp"
#include "extensions/browser/src/tools/context.hpp"

namespace {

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
    auto tab = bench::BrowserTab::open("act");
    if (!tab || !tab->evaluate(build)) return 1;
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
        auto result = act::run(tab->handle, parameters, std::nullopt, tab->control, failed_step);
        double call = millis(Clock::now() - start);
        if (!result || failed_step) {
            fmt::print(stderr, "the call failed: {}\n",
                       result ? act::describe(parameters.actions[*failed_step]) : result.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(tab->running, tab->number, tab->control);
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
    if (failed) return 1;
    fmt::print("one click step            median {:7.2f} ms over {} steps (target at most 60)\n",
               median(per_step), per_step.size());
    fmt::print("the call beyond its steps median {:7.2f} ms over {} calls (target at most 350)\n",
               median(beyond), beyond.size());
    return 0;
}
