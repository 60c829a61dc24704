/*
 * Converts an unsigned count of milliseconds into a time point, refusing counts that would
 * overflow its ticks.
 */
#include "bin/serve/http/wire/time.hpp"

#include <chrono>
#include <limits>

namespace korvel::serve::http::wire {

std::optional<core::Time> time(std::uint64_t milliseconds) {
    using Duration = core::Time::duration;
    // The cast rounds down, so `largest` itself converts back without overflow. Comparing as
    // unsigned, before the signed cast, keeps huge counts from turning negative.
    constexpr auto largest = std::chrono::duration_cast<std::chrono::milliseconds>(
        Duration(std::numeric_limits<Duration::rep>::max()));
    if (milliseconds > static_cast<std::uint64_t>(largest.count())) return std::nullopt;
    auto count = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    return core::Time(std::chrono::duration_cast<Duration>(count));
}

}  // namespace korvel::serve::http::wire
