/*
 * Waits out a pause in short sleeps, asking between them whether to stop. The time left is
 * measured anew against one fixed deadline, so oversleeping or a slow `report` does not add up.
 * `Observer::backoff` uses it with the interruption check and no report.
 */
#include "bin/agent/retry.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "bin/agent/observer.hpp"

namespace korvel::agent {

namespace retry {

bool wait_counting(std::chrono::nanoseconds wait, const std::function<bool()>& stop,
                   const std::function<void(std::uint64_t)>& report) {
    using clock = std::chrono::steady_clock;
    constexpr auto step = std::chrono::milliseconds(50);
    auto start = clock::now();
    // A wait beyond the clock's range is cut to what the clock can hold.
    auto deadline =
        wait > clock::time_point::max() - start ? clock::time_point::max() : start + wait;
    if (stop()) return false;
    std::optional<std::uint64_t> shown;
    while (true) {
        auto left = std::max(deadline - clock::now(), clock::duration::zero());
        // A zero or negative wait ends here without a sleep, unless `stop` already answered true.
        if (left == clock::duration::zero()) return true;
        if (report) {
            auto seconds =
                static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
            // With 2.3 s left this reports 3, then stays silent until 2 s or less remain.
            if (shown != seconds) {
                shown = seconds;
                report(seconds);
            }
        }
        std::this_thread::sleep_for(std::min<clock::duration>(left, step));
        if (stop()) return false;
    }
}

}  // namespace retry

bool Observer::backoff(std::chrono::nanoseconds wait) {
    return retry::wait_counting(wait, [this] { return is_interrupted(); });
}

}  // namespace korvel::agent
