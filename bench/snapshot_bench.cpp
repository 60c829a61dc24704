// browser_snapshot's work on a loaded page of 5,000 elements, beside a bare `Runtime.evaluate` of
// `document.body.innerText` and the page script's outline alone on the same tab: the medians of
// 30 calls each, and the target (at most 50 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"
#include "extensions/browser/src/tools/snapshot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis;
constexpr int calls = 30;

// 5,000 elements: 1,000 list items, each with a link, a button, a span and a text field.
constexpr std::string_view build = R"js(
    const list = document.createElement('ul');
    for (let i = 0; i < 1000; ++i) {
        const item = document.createElement('li');
        item.innerHTML = `<a href="#${i}">link ${i}</a> <button>press ${i}</button>` +
                         `<span>text ${i}</span><input value="${i}">`;
        list.append(item);
    }
    document.body.append(list);
    document.querySelectorAll('*').length)js";

}  // namespace

int main() {
    auto tab = bench::BrowserTab::open("snapshot");
    if (!tab) return 1;
    auto made = tab->evaluate(build);
    if (!made) return 1;
    fmt::print("page of {} elements\n", made->value("value", 0));
    nlohmann::json text = {{"expression", "document.body.innerText"}, {"returnByValue", true}};
    std::vector<double> snapshots, outlines, bare;
    bool failed = false;
    for (int i = 0; i < calls && !failed; ++i) {
        std::vector<std::string> notes;
        auto start = Clock::now();
        auto read = browser::tools::snapshot::run(tab->handle, {}, tab->control, notes);
        auto middle = Clock::now();
        if (!read) {
            fmt::print(stderr, "{}\n", read.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(tab->running, tab->number, tab->control);
        if (!page) {
            failed = true;
            break;
        }
        auto before = Clock::now();
        failed = !page->outline(nlohmann::json::object());
        auto outlined = Clock::now();
        failed = failed || !page->call("Runtime.evaluate", text);
        snapshots.push_back(millis(middle - start));
        outlines.push_back(millis(outlined - before));
        bare.push_back(millis(Clock::now() - outlined));
    }
    if (failed) return 1;
    fmt::print("browser_snapshot           median {:7.2f} ms over {} calls (target at most 50)\n",
               median(snapshots), calls);
    fmt::print("Page::outline alone        median {:7.2f} ms over {} calls\n", median(outlines),
               calls);
    fmt::print("Runtime.evaluate innerText median {:7.2f} ms over {} calls\n", median(bare), calls);
    return 0;
}
