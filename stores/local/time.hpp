#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace local::time {

// Stored times: signed 64-bit nanoseconds since the Unix epoch, saturating at both ends.
using Clock = std::chrono::system_clock;
static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>,
              "every stored time must be representable as a wall-clock time");

// Any wall-clock time, however wide its representation; sub-nanosecond parts are cut towards
// the epoch.
template <class Rep, class Period>
std::int64_t encode(std::chrono::time_point<Clock, std::chrono::duration<Rep, Period>> time) {
    static_assert(!std::is_floating_point_v<Rep>);
    constexpr __int128 max = std::numeric_limits<std::int64_t>::max();
    constexpr __int128 min = std::numeric_limits<std::int64_t>::min();
    __int128 total = static_cast<__int128>(time.time_since_epoch().count()) * Period::num *
                     1'000'000'000 / Period::den;
    if (total >= max) return std::numeric_limits<std::int64_t>::max();
    if (total <= min) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(total);
}

inline Clock::time_point decode(std::int64_t stored) {
    return Clock::time_point(std::chrono::nanoseconds(stored));
}

}  // namespace local::time
