#include "providers/claude/src/process/deadline.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace claude::process {

Clock system_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

Deadline Deadline::system() {
    return {system_clock(), std::chrono::steady_clock::now(), core::Duration{1, 0}};
}

bool Deadline::expired() const {
    return clock() - start >= limit.chrono();
}

std::chrono::nanoseconds Deadline::remaining() const {
    auto passed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - start);
    auto left = limit.chrono() - passed;
    return std::max(left, std::chrono::nanoseconds::zero());
}

std::chrono::nanoseconds Deadline::next_slice() const {
    return std::min<std::chrono::nanoseconds>(remaining(), slice);
}

namespace {

// `whole` units and a fraction of `fraction` out of `scale`, with trailing zeros dropped.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale,
                          const char* unit) {
    if (fraction == 0) return fmt::format("{}{}", whole, unit);
    int digits = 0;
    for (auto s = scale; s > 1; s /= 10)
        ++digits;
    auto text = fmt::format("{:0{}}", fraction, digits);
    text.erase(text.find_last_not_of('0') + 1);
    return fmt::format("{}.{}{}", whole, text, unit);
}

}  // namespace

std::string duration_text(core::Duration duration) {
    if (duration.secs > 0) return with_fraction(duration.secs, duration.nanos, 1'000'000'000, "s");
    if (duration.nanos >= 1'000'000)
        return with_fraction(duration.nanos / 1'000'000, duration.nanos % 1'000'000, 1'000'000,
                             "ms");
    if (duration.nanos >= 1'000)
        return with_fraction(duration.nanos / 1'000, duration.nanos % 1'000, 1'000, "µs");
    return fmt::format("{}ns", duration.nanos);
}

}  // namespace claude::process
