// Launch to ready through `Shared::browser` on an idle handle, against chromium started by hand
// with the same arguments until it writes its port file; and the close time. Prints the medians
// of five runs and the overhead beside its target (100 ms).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int runs = 5;

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Chromium started by hand: the time until its port file is complete.
std::optional<double> by_hand(const fs::path& program, const fs::path& profile) {
    fs::create_directories(profile);
    auto start = Clock::now();
    auto child =
        platform::process::Child::spawn({.program = program,
                                         .arguments = browser::browser::command_line(profile, true),
                                         .input = platform::process::Stdio::Null,
                                         .output = platform::process::Stdio::Null,
                                         .error = platform::process::Stdio::Null});
    if (!child) return std::nullopt;
    std::optional<double> ready;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        std::error_code error;
        auto size = fs::file_size(profile / "DevToolsActivePort", error);
        // The second line ends the file: "port\n/devtools/browser/<id>"
        if (!error && size > 20) {
            ready = millis(Clock::now() - start);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    { auto ended = std::move(*child); }  // kills its group and reaps it
    fs::remove_all(profile);
    return ready;
}

}  // namespace

int main() {
    auto program = browser::discovery::on_path("chromium");
    if (!program) {
        fmt::print(stderr, "chromium is not installed\n");
        return 1;
    }
    auto scratch = fs::temp_directory_path() /
                   fmt::format("korvel-launch-bench-{}", Clock::now().time_since_epoch().count());
    std::vector<double> hand, launch, close;
    for (int run = 0; run < runs; ++run) {
        auto manual = by_hand(*program, scratch / "by-hand");
        if (!manual) {
            fmt::print(stderr, "chromium did not write its port file\n");
            return 1;
        }
        hand.push_back(*manual);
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
    fmt::print("chromium by hand to its port file: {:.1f} ms\n", median(hand));
    fmt::print("Shared::browser to ready:          {:.1f} ms\n", median(launch));
    fmt::print("overhead:                          {:.1f} ms (target at most 100 ms)\n", overhead);
    fmt::print("close:                             {:.1f} ms\n", median(close));
    return 0;
}
