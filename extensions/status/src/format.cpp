#include "extensions/status/src/format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace status::format {

namespace {

// Truncated towards zero, saturating at both ends of the range.
std::uint64_t truncated(double value) {
    if (!(value > 0)) return 0;
    // 2^64 is exact in double; every double below it converts without overflow.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// (count + half) / unit without overflow: count = q × unit + r with r + half below 2 × unit.
std::uint64_t rounded_division(std::uint64_t count, std::uint64_t unit, std::uint64_t half) {
    return count / unit + (count % unit + half) / unit;
}

}  // namespace

std::string time(std::uint64_t seconds, std::uint32_t nanoseconds) {
    if (seconds >= 60) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
    // `{:.1}` would mean one significant digit, turning 59.96 into "6e+01".
    return fmt::format("{:.1f}s", static_cast<double>(seconds) + nanoseconds / 1e9);
}

std::string dollars(double amount) {
    std::uint64_t cents = truncated(std::max(amount, 0.0) * 100 + 0.000001);
    return fmt::format("${}.{:02}", cents / 100, cents % 100);
}

std::string price(double amount, bool at_least) {
    return dollars(amount) + (at_least ? "+" : "");
}

std::string compact(std::uint64_t count) {
    bool thousands = count < 999'500;
    std::uint64_t unit = thousands ? 1000 : 1'000'000;
    const char* suffix = thousands ? "K" : "M";
    std::uint64_t tenths = rounded_division(count, unit / 10, unit / 20);
    if (tenths >= 100) return fmt::format("{}{}", rounded_division(count, unit, unit / 2), suffix);
    if (tenths % 10 == 0) return fmt::format("{}{}", tenths / 10, suffix);
    return fmt::format("{}.{}{}", tenths / 10, tenths % 10, suffix);
}

std::string thousands(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::uint64_t whole(double value) {
    return truncated(std::round(value));
}

}  // namespace status::format
