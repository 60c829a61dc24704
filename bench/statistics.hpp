#pragma once

// The figures the benchmarks take of their samples: durations as fractional milliseconds or
// microseconds, and the median and percentiles of a series.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace statistics {

template <class Rep, class Period>
double millis(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The milliseconds from `start` to now.
inline double millis_since(std::chrono::steady_clock::time_point start) {
    return millis(std::chrono::steady_clock::now() - start);
}

template <class Rep, class Period>
double micros(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The value at `share` (0 to 1) of the sorted series, counted as floor(share × size) from the
// smallest; the series must not be empty.
template <class T>
T percentile(std::vector<T> values, double share) {
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(share * static_cast<double>(values.size()));
    return values[std::min(values.size() - 1, at)];
}

// The middle value; of an even count, the upper one of the two.
template <class T>
T median(std::vector<T> values) {
    return percentile(std::move(values), 0.5);
}

}  // namespace statistics
