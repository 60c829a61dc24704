#include "core/duration.hpp"

#include <limits>

namespace core {

std::uint64_t Duration::millis() const {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    if (secs > max / 1000) return max;
    std::uint64_t whole = secs * 1000;
    std::uint64_t part = nanos / 1'000'000;
    return whole > max - part ? max : whole + part;
}

std::chrono::nanoseconds Duration::chrono() const {
    constexpr auto max = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
    constexpr std::uint64_t max_secs = static_cast<std::uint64_t>(max) / 1'000'000'000;
    if (secs > max_secs) return std::chrono::nanoseconds(max);
    auto total = static_cast<std::chrono::nanoseconds::rep>(secs) * 1'000'000'000;
    if (total > max - static_cast<std::int64_t>(nanos)) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(total + nanos);
}

}  // namespace core
