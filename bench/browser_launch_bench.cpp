// Launch to ready through `Shared::browser` on an idle handle, against chromium started by hand
// with the same arguments, profile preparation and standard error until it first answers a
// command over its DevTools pipe: no client can be ready before that. And the close time. Prints
// the medians of seven runs and the overhead beside its target (100 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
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

// Chromium started by hand: the time until it answers Browser.getVersion over its pipe.
std::optional<double> by_hand(const fs::path& program, const fs::path& root) {
    auto profile = browser::profile::Profile::create(root);
    if (!profile) return std::nullopt;
    fs::create_directories(profile->path() / "downloads");
    auto start = Clock::now();
    auto child = browser::browser::start(program, profile->path(), true);
    if (!child) return std::nullopt;
    auto tail = browser::browser::capture(std::move(*child->error));
    child->error.reset();
    std::optional<double> answered;
    {
        auto [setup, requests] = core::make_channel<browser::state::Setup>(std::nullopt);
        auto connection = browser::protocol::Connection::open(
            std::move(child->extra[0]), std::move(child->extra[1]), std::move(setup),
            std::make_shared<browser::state::State>());
        if (connection && (*connection)->call("Browser.getVersion", nlohmann::json::object()))
            answered = millis(Clock::now() - start);
    }
    { auto ended = std::move(*child); }  // kills its group and reaps it
    profile->remove();
    return answered;
}

}  // namespace

int main() {
    auto program = bench::chromium();
    if (!program) return 1;
    auto scratch = fs::temp_directory_path() /
                   fmt::format("korvel-launch-bench-{}", Clock::now().time_since_epoch().count());
    std::vector<double> answer, launch, close;
    for (int run = 0; run < runs; ++run) {
        auto manual = by_hand(*program, scratch / "by-hand");
        if (!manual) {
            fmt::print(stderr, "chromium started by hand did not answer\n");
            return 1;
        }
        answer.push_back(*manual);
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
    auto overhead = median(launch) - median(answer);
    auto row = [](std::string_view label, double value, std::string_view after = "") {
        fmt::print("{:<38}{:.1f} ms{}\n", label, value, after);
    };
    row("chromium by hand to its first answer:", median(answer));
    row("Shared::browser to ready:", median(launch));
    row("overhead:", overhead, " (target at most 100 ms)");
    row("close:", median(close));
    return 0;
}
