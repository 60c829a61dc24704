#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extensions/browser/src/browser.hpp"
#include "platform/os.hpp"
#include "platform/thread.hpp"

namespace browser::browser {

namespace {

constexpr std::size_t tail_lines = 20;

void keep(Tail& tail, std::string line) {
    if (line.ends_with('\r')) line.pop_back();
    std::lock_guard lock(tail.mutex);
    if (tail.lines.size() == tail_lines) tail.lines.pop_front();
    tail.lines.push_back(std::move(line));
}

void read_lines(platform::process::Pipe& pipe, Tail& tail) {
    std::string buffer(8192, '\0');
    std::string pending;
    while (auto n = pipe.read(std::span(buffer))) {
        if (*n == 0) break;
        pending.append(buffer, 0, *n);
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            keep(tail, pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) keep(tail, std::move(pending));
}

}  // namespace

std::vector<std::string> command_line(const std::filesystem::path& profile, bool headless) {
    std::vector<std::string> arguments = {
        "--remote-debugging-pipe",
        fmt::format("--user-data-dir={}", profile.string()),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-default-apps",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-search-engine-choice-screen",
        "--disable-features=Translate,MediaRouter,OptimizationHints",
        "--disable-popup-blocking",
        "--password-store=basic",
        "--use-mock-keychain",
        "--mute-audio",
    };
    // Chromium refuses to run as root inside its sandbox.
    if (platform::os::elevated()) arguments.push_back("--no-sandbox");
    if (headless) {
        arguments.push_back("--headless=new");
        arguments.push_back(fmt::format("--window-size={}", "1280,800"));
    }
    arguments.push_back("about:blank");
    return arguments;
}

std::expected<platform::process::Child, std::error_code> start(
    const std::filesystem::path& executable, const std::filesystem::path& profile, bool headless,
    platform::process::Stdio error) {
    using platform::process::Extra;
    return platform::process::Child::spawn({.program = executable,
                                            .arguments = command_line(profile, headless),
                                            .input = platform::process::Stdio::Null,
                                            .output = platform::process::Stdio::Null,
                                            .error = error,
                                            .extra = {Extra::ChildReads, Extra::ChildWrites}});
}

std::optional<Stderr> capture(platform::process::Pipe pipe) {
    auto [done, finished] = core::make_channel<std::monostate>(std::nullopt);
    auto tail = std::make_shared<Tail>();
    try {
        // It lives as long as the browser's standard error stays open, so the pipe never fills.
        std::thread([pipe = std::move(pipe), tail, done = std::move(done)]() mutable {
            platform::thread::set_name("browser-stderr");
            try {
                read_lines(pipe, *tail);
            } catch (const std::exception&) {
                // the tail keeps what was read; a launch failure quotes it
            }
            pipe.close();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return Stderr{std::move(finished), std::move(tail)};
}

std::string quote(const std::optional<Stderr>& capture) {
    std::vector<std::string> lines;
    if (capture) {
        std::lock_guard lock(capture->tail->mutex);
        lines.assign(capture->tail->lines.begin(), capture->tail->lines.end());
    }
    if (lines.empty()) return fmt::format("; {}", hint);
    return fmt::format(":\n{}", fmt::join(lines, "\n"));
}

std::string label(std::string_view product) {
    auto slash = product.find('/');
    auto name = product.substr(0, slash);
    auto version = slash == std::string_view::npos ? std::string_view() : product.substr(slash + 1);
    if (name.starts_with("Headless")) name.remove_prefix(8);
    auto major = version.substr(0, version.find('.'));
    if (name.empty()) return "the browser";
    if (major.empty()) return std::string(name);
    return fmt::format("{} {}", name, major);
}

void Process::terminate() {
    // The whole group goes, leader or not: chromium's renderers keep the profile's files open.
    child.kill();
    (void)child.wait();
    auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        child.reap_group();
        if (!child.group_alive() || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::close(Process process, const std::shared_ptr<protocol::Connection>& connection) {
    if (connection && connection->is_open()) {
        (void)connection->send("Browser.close", nlohmann::json::object());
        (void)process.child.exited(Clock::now() + std::chrono::seconds(5));
    }
    process.terminate();
    process.profile.remove();
}

}  // namespace browser::browser
