#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace core {

// A non-negative span of whole seconds and nanoseconds, wide enough for every wait and timeout
// a service or a stored record can name (std::chrono's signed 64-bit nanoseconds are not).
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below one second

    static Duration from_millis(std::uint64_t millis) {
        return {millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
    }

    // Saturates at the largest count of milliseconds.
    std::uint64_t millis() const;
    // Saturates at the largest std::chrono::nanoseconds.
    std::chrono::nanoseconds chrono() const;

    friend auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace core
