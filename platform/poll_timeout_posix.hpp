#pragma once

// Within platform/ only: the timeout that poll() takes for a deadline.

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "platform/process.hpp"

namespace platform::process {

// Milliseconds for poll(): -1 without a deadline, rounded up so that a wait never ends early.
inline int poll_timeout(std::optional<Deadline> deadline) {
    if (!deadline) return -1;
    auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX));
}

}  // namespace platform::process
