#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/duration.hpp"

namespace claude::process {

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock that every deadline of a child reads; tests may hand in their own.
using Clock = std::function<Instant()>;

Clock system_clock();

// Waits of the owner are cut into slices of at most this, with cancellation tested between them.
inline constexpr auto slice = std::chrono::milliseconds(10);

struct Deadline {
    Clock clock;
    Instant start;
    core::Duration limit;

    // One second from now on the system clock.
    static Deadline system();

    bool expired() const;
    std::chrono::nanoseconds remaining() const;
    // The remaining time, but at most one slice.
    std::chrono::nanoseconds next_slice() const;
};

// A duration as "30s", "1.5s", "250ms", "12µs" or "7ns".
std::string duration_text(core::Duration duration);

}  // namespace claude::process
