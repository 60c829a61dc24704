// Launch to ready through `Shared::browser` on an idle handle, against chromium started by hand
// with the same arguments, profile preparation and standard error until it writes its port file;
// and the close time. Beside them, the time until chromium started by hand first answers a
// command over its endpoint: no client can be ready before that. Prints the medians of seven runs
// and the overhead beside its target (100 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/browser_tab.hpp"
#include "bench/statistics.hpp"
#include "core/channel.hpp"
#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/profile.hpp"
#include "extensions/browser/src/protocol.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using statistics::median;
using statistics::millis;
constexpr int runs = 7;

// The endpoint once the port file is complete: "port\n/devtools/browser/<id>".
std::optional<std::string> endpoint(const fs::path& file) {
    std::error_code error;
    if (fs::file_size(file, error) <= 20 || error) return std::nullopt;
    std::ifstream input(file);
    std::string port, path;
    if (!std::getline(input, port) || !std::getline(input, path) || !path.starts_with('/'))
        return std::nullopt;
    return fmt::format("ws://127.0.0.1:{}{}", port, path);
}

struct ByHand {
    double port_file;
    double first_answer;
};

// Chromium started by hand: the times until its port file is complete and until it answers
// Browser.getVersion over the endpoint that the file names.
std::optional<ByHand> by_hand(const fs::path& program, const fs::path& root) {
    auto profile = browser::profile::Profile::create(root);
    if (!profile) return std::nullopt;
    fs::create_directories(profile->path() / "downloads");
    auto start = Clock::now();
    auto child = platform::process::Child::spawn(
        {.program = program,
         .arguments = browser::browser::command_line(profile->path(), true),
         .input = platform::process::Stdio::Null,
         .output = platform::process::Stdio::Null,
         .error = platform::process::Stdio::Pipe});
    if (!child) return std::nullopt;
    auto tail = browser::browser::capture(std::move(*child->error));
    child->error.reset();
    std::optional<ByHand> times;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        if (auto url = endpoint(profile->path() / "DevToolsActivePort")) {
            auto port_file = millis(Clock::now() - start);
            auto [setup, requests] = core::make_channel<browser::state::Setup>(std::nullopt);
            auto connection = browser::protocol::Connection::open(
                *url, std::chrono::seconds(60), std::move(setup),
                std::make_shared<browser::state::State>());
            if (connection && (*connection)->call("Browser.getVersion", nlohmann::json::object()))
                times = ByHand{port_file, millis(Clock::now() - start)};
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    { auto ended = std::move(*child); }  // kills its group and reaps it
    profile->remove();
    return times;
}

}  // namespace

int main() {
    auto program = bench::chromium();
    if (!program) return 1;
    auto scratch = fs::temp_directory_path() /
                   fmt::format("korvel-launch-bench-{}", Clock::now().time_since_epoch().count());
    std::vector<double> hand, answer, launch, close;
    for (int run = 0; run < runs; ++run) {
        auto manual = by_hand(*program, scratch / "by-hand");
        if (!manual) {
            fmt::print(stderr, "chromium started by hand did not answer\n");
            return 1;
        }
        hand.push_back(manual->port_file);
        answer.push_back(manual->first_answer);
        auto handle = browser::Browsers::with_options({.executable = *program,
                                                       .profile_root = scratch / "profiles",
                                                       .startup = std::chrono::seconds(60)});
        auto start = Clock::now();
        auto started = handle.shared()->browser(browser::browser::Control());
        if (!started) {
            fmt::print(stderr, "{}\n", started.error());
            return 1;
        }
        launch.push_back(millis(Clock::now() - start));
        start = Clock::now();
        handle.close();
        close.push_back(millis(Clock::now() - start));
    }
    fs::remove_all(scratch);
    auto overhead = median(launch) - median(hand);
    auto row = [](std::string_view label, double value, std::string_view after = "") {
        fmt::print("{:<38}{:.1f} ms{}\n", label, value, after);
    };
    row("chromium by hand to its port file:", median(hand));
    row("chromium by hand to its first answer:", median(answer));
    row("Shared::browser to ready:", median(launch));
    row("overhead:", overhead, " (target at most 100 ms)");
    row("close:", median(close));
    return 0;
}
