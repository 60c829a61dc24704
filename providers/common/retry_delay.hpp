#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/duration.hpp"
#include "core/time.hpp"

// Readers of the waits that services ask for, in headers and JSON error bodies. None means the
// text gave no valid wait; zero is a valid wait (the named time has come).
namespace provider_common::retry::delay {

using Wait = std::optional<core::Duration>;

inline constexpr core::Duration largest{UINT64_MAX, 999'999'999};

// The larger of two waits; an absent wait never wins, not even over zero.
Wait larger(Wait a, Wait b);

// Decimal seconds: digits, optionally a point and more digits ("5." yes, ".5" no). Fraction
// digits past nine are cut; an integer part past 64 bits gives the largest duration.
Wait seconds(std::string_view text);

// Numbers each followed by a unit (h, m, s, ms, us, µs, ns), such as 1m30s.
Wait go_duration(std::string_view text);

// The time from `now` until an RFC 3339 date-time; zero once it has passed.
Wait rfc3339(std::string_view text, core::Time now);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; the month is 1 to 12, the
// day is not limited.
std::int64_t days(std::int64_t year, std::int64_t month, std::int64_t day);

// Seconds since 1970 of an HTTP-date (IMF-fixdate, RFC 850 or asctime form).
std::optional<std::int64_t> http_date(std::string_view text, core::Time now);

// The time from `now` until the instant `unix_seconds` + `nanos` after 1970; zero once it has
// come.
core::Duration until(std::int64_t unix_seconds, std::uint32_t nanos, core::Time now);

// The wait a JSON error body asks for ("retryDelay", "resets_in_seconds", also nested under
// "error", "response" and "details", and in arrays): the largest one.
Wait body(const nlohmann::json& value);

}  // namespace provider_common::retry::delay
