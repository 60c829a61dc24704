// A page-script call of `viewport` through `Page::script` with the world installed, beside a bare
// `Runtime.evaluate` of `1` on the same session: the medians of 200 calls each and their ratio
// beside its target (1.5).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::micros;
constexpr int calls = 200;

// The medians of both calls, taken in turns so that both see the same load of the machine.
template <class First, class Second>
std::optional<std::pair<double, double>> timed(First first, Second second) {
    std::vector<double> firsts, seconds;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        if (!first()) return std::nullopt;
        auto middle = Clock::now();
        if (!second()) return std::nullopt;
        firsts.push_back(micros(middle - start));
        seconds.push_back(micros(Clock::now() - middle));
    }
    return std::pair{median(firsts), median(seconds)};
}

}  // namespace

int main() {
    auto tab = bench::BrowserTab::open("page");
    if (!tab) return 1;
    auto page = tab->page();
    if (!page) return 1;
    auto empty = nlohmann::json::array();
    auto warm = page->script("viewport", empty);
    if (!warm) {
        fmt::print(stderr, "{}\n", warm.error());
        return 1;
    }
    nlohmann::json one = {{"expression", "1"}, {"returnByValue", true}};
    auto medians = timed([&] { return page->script("viewport", empty).has_value(); },
                         [&] { return page->call("Runtime.evaluate", one).has_value(); });
    if (!medians) {
        fmt::print(stderr, "a call failed\n");
        return 1;
    }
    auto [script, bare] = *medians;
    fmt::print("Page::script(viewport)   median {:8.1f} µs over {} calls\n", script, calls);
    fmt::print("Runtime.evaluate of 1    median {:8.1f} µs over {} calls\n", bare, calls);
    fmt::print("ratio {:.2f} (target at most 1.5)\n", script / bare);
    return 0;
}
