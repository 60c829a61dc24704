// browser_navigate on an idle handle to a loopback page of about 1,000 elements, from `invoke` to
// the outcome (launch, navigation and the first outline), against `chromium --dump-dom` of the
// same URL with the launch's other arguments. The runs alternate so that both see the same
// machine load; prints the medians of five runs each, their ratio and its target (at most 1.2).
#include <fmt/core.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/profile.hpp"
#include "extensions/browser/src/tools/navigate.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis;
constexpr int runs = 5;

// 1,001 elements: a list of 200 items, each with a link, a button, a span and a text field.
std::string page() {
    std::string html = "<!doctype html><title>Bench</title><ul>";
    for (int i = 0; i < 200; ++i)
        html += fmt::format(
            "<li><a href=\"#{0}\">link {0}</a> <button>press {0}</button><span>text {0}</span>"
            "<input value=\"{0}\"></li>",
            i);
    return html + "</ul>";
}

// Chromium with the launch's arguments, `--dump-dom` and the URL in place of the debugging pipe
// and the blank page, timed until it exits.
std::optional<double> dump_dom(const fs::path& program, const fs::path& root,
                               const std::string& url) {
    auto profile = browser::profile::Profile::create(root);
    if (!profile) return std::nullopt;
    std::vector<std::string> arguments;
    for (auto& argument : browser::browser::command_line(profile->path(), true))
        if (argument != "--remote-debugging-pipe" && argument != "about:blank")
            arguments.push_back(std::move(argument));
    arguments.push_back("--dump-dom");
    arguments.push_back(url);
    auto start = Clock::now();
    auto child = platform::process::Child::spawn({.program = program,
                                                  .arguments = std::move(arguments),
                                                  .input = platform::process::Stdio::Null,
                                                  .output = platform::process::Stdio::Null,
                                                  .error = platform::process::Stdio::Null});
    if (!child) return std::nullopt;
    auto ended = child->wait(Clock::now() + std::chrono::seconds(60));
    auto elapsed = millis(Clock::now() - start);
    profile->remove();
    if (!ended || !ended->success()) return std::nullopt;
    return elapsed;
}

// browser_navigate as the agent loop runs it, on a handle whose browser has not started.
std::optional<double> navigate(const fs::path& program, const fs::path& root,
                               const std::string& url) {
    auto handle = browser::Browsers::with_options(
        {.executable = program, .profile_root = root, .startup = std::chrono::seconds(60)});
    browser::tools::navigate::Navigate tool(handle);
    auto start = Clock::now();
    auto task = tool.invoke({{"url", url}}, {});
    std::optional<core::session::ToolOutcome> outcome;
    while (!outcome)
        outcome = task->advance();
    auto elapsed = millis(Clock::now() - start);
    handle.close();
    if (!std::holds_alternative<core::session::ToolOutcome::Output>(outcome->kind))
        return std::nullopt;
    return elapsed;
}

}  // namespace

int main() {
    auto program = bench::chromium();
    if (!program) return 1;
    httplib::Server server;
    auto html = page();
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(html, "text/html");
    });
    auto port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto url = fmt::format("http://127.0.0.1:{}/", port);
    auto scratch = fs::temp_directory_path() /
                   fmt::format("korvel-navigate-bench-{}", Clock::now().time_since_epoch().count());
    std::vector<double> by_hand, tool;
    int status = 0;
    for (int run = 0; run < runs && status == 0; ++run) {
        auto dumped = dump_dom(*program, scratch / "by-hand", url);
        auto navigated = navigate(*program, scratch / "profiles", url);
        if (!dumped || !navigated) {
            fmt::print(stderr, "{} failed\n", dumped ? "browser_navigate" : "chromium --dump-dom");
            status = 1;
            break;
        }
        by_hand.push_back(*dumped);
        tool.push_back(*navigated);
    }
    server.stop();
    serving.join();
    fs::remove_all(scratch);
    if (status != 0) return status;
    fmt::print("chromium --dump-dom            median {:7.1f} ms over {} runs\n", median(by_hand),
               runs);
    fmt::print("browser_navigate, idle handle  median {:7.1f} ms over {} runs\n", median(tool),
               runs);
    fmt::print("ratio {:.2f} (target at most 1.2)\n", median(tool) / median(by_hand));
    return 0;
}
