// browser_screenshot of the viewport, as the tool runs it, beside a bare `Page.captureScreenshot`
// of the same tab: the medians of 30 calls each, taken in turns so that both see the same machine
// load, and the target (at most 1.1 times the bare capture plus 5 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/statistics.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"

namespace {

namespace fs = std::filesystem;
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
    auto program = browser::discovery::on_path("chromium");
    if (!program) {
        fmt::print(stderr, "chromium is not installed\n");
        return 1;
    }
    auto profiles =
        fs::temp_directory_path() /
        fmt::format("korvel-screenshot-bench-{}", Clock::now().time_since_epoch().count());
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
    nlohmann::json bare_capture = {{"format", "png"}};
    std::vector<double> tool, bare;
    bool failed = false;
    for (int i = 0; i < calls && !failed; ++i) {
        std::vector<std::string> notes;
        auto start = Clock::now();
        auto shot = browser::tools::screenshot::run(handle, {}, std::nullopt, control, notes);
        tool.push_back(millis(Clock::now() - start));
        if (!shot) {
            fmt::print(stderr, "{}\n", shot.error());
            failed = true;
            break;
        }
        auto page = browser::page::Page::acquire(running, *tab, control);
        if (!page) {
            failed = true;
            break;
        }
        start = Clock::now();
        failed = !page->call("Page.captureScreenshot", bare_capture);
        bare.push_back(millis(Clock::now() - start));
    }
    if (!failed) {
        auto target = 1.1 * median(bare) + 5;
        fmt::print("browser_screenshot, viewport   median {:7.2f} ms over {} calls\n", median(tool),
                   calls);
        fmt::print("Page.captureScreenshot, bare   median {:7.2f} ms over {} calls\n", median(bare),
                   calls);
        fmt::print("target at most {:.2f} ms (1.1 x bare + 5 ms): {}\n", target,
                   median(tool) <= target ? "met" : "missed");
        status = 0;
    }
    running.reset();
    handle.close();
    fs::remove_all(profiles);
    return status;
}
