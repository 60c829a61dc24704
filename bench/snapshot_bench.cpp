// browser_snapshot's work on a loaded page of 5,000 elements, beside a bare `Runtime.evaluate` of
// `document.body.innerText` and the page script's outline alone on the same tab: the medians of
// 30 calls each, and the target (at most 50 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/src/tools/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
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
    auto program = browser::discovery::on_path("chromium");
    if (!program) {
        fmt::print(stderr, "chromium is not installed\n");
        return 1;
    }
    auto profiles =
        fs::temp_directory_path() /
        fmt::format("korvel-snapshot-bench-{}", Clock::now().time_since_epoch().count());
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
    int status = 1;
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
        fmt::print("page of {} elements\n", (*made)["result"].value("value", 0));
    }
    nlohmann::json text = {{"expression", "document.body.innerText"}, {"returnByValue", true}};
    std::vector<double> snapshots, outlines, bare;
    bool failed = false;
    for (int i = 0; i < calls && !failed; ++i) {
        std::vector<std::string> notes;
        auto start = Clock::now();
        auto read = browser::tools::snapshot::run(handle, {}, control, notes);
        auto middle = Clock::now();
        if (!read) {
            fmt::print(stderr, "{}\n", read.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(running, *tab, control);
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
    if (!failed) {
        fmt::print(
            "browser_snapshot           median {:7.2f} ms over {} calls (target at most 50)\n",
            median(snapshots), calls);
        fmt::print("Page::outline alone        median {:7.2f} ms over {} calls\n", median(outlines),
                   calls);
        fmt::print("Runtime.evaluate innerText median {:7.2f} ms over {} calls\n", median(bare),
                   calls);
        status = 0;
    }
    running.reset();
    handle.close();
    fs::remove_all(profiles);
    return status;
}
