// browser_screenshot of the viewport, as the tool runs it, beside a bare `Page.captureScreenshot`
// of the same tab: the medians of 30 calls each, taken in turns so that both see the same machine
// load, and the target (at most 1.1 times the bare capture plus 5 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis;
constexpr int calls = 30;

// A page filling the viewport: 300 list items with a link, a button, coloured text and a field.
constexpr std::string_view build = R"js(
    const list = document.createElement('ul');
    for (let i = 0; i < 300; ++i) {
        const item = document.createElement('li');
        item.innerHTML = `<a href="#${i}">link ${i}</a> <button>press ${i}</button>` +
                         `<span style="color: hsl(${i}, 70%, 40%)">text ${i}</span>` +
                         `<input value="${i}">`;
        list.append(item);
    }
    document.body.append(list);
    document.querySelectorAll('*').length)js";

}  // namespace

int main() {
    auto tab = bench::BrowserTab::open("screenshot");
    if (!tab) return 1;
    auto made = tab->evaluate(build);
    if (!made) return 1;
    fmt::print("page of {} elements\n", made->value("value", 0));
    nlohmann::json bare_capture = {{"format", "png"}};
    std::vector<double> tool, bare;
    bool failed = false;
    for (int i = 0; i < calls && !failed; ++i) {
        std::vector<std::string> notes;
        auto start = Clock::now();
        auto shot =
            browser::tools::screenshot::run(tab->handle, {}, std::nullopt, tab->control, notes);
        tool.push_back(millis(Clock::now() - start));
        if (!shot) {
            fmt::print(stderr, "{}\n", shot.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(tab->running, tab->number, tab->control);
        if (!page) {
            failed = true;
            break;
        }
        start = Clock::now();
        failed = !page->call("Page.captureScreenshot", bare_capture);
        bare.push_back(millis(Clock::now() - start));
    }
    if (failed) return 1;
    auto target = 1.1 * median(bare) + 5;
    fmt::print("browser_screenshot, viewport   median {:7.2f} ms over {} calls\n", median(tool),
               calls);
    fmt::print("Page.captureScreenshot, bare   median {:7.2f} ms over {} calls\n", median(bare),
               calls);
    fmt::print("target at most {:.2f} ms (1.1 x bare + 5 ms): {}\n", target,
               median(tool) <= target ? "met" : "missed");
    return 0;
}
