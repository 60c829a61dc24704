/*
 * Turns the texts, dates and JSON fields in which services announce a wait into durations with
 * nanoseconds. The parsers return none for input they cannot read, and `larger` skips none, so
 * callers can fold many hints without checking each. Instants become Unix seconds first, and
 * `until` then measures them against the time the caller passes in. Arithmetic that could pass 64
 * bits runs in 128 bits or saturates, so a huge number does not wrap into a short wait. For JSON,
 * `body_at` and `object_wait` call each other down the nested values.
 */
#include "providers/common/retry_delay.hpp"

#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "providers/common/json_depth.hpp"

namespace provider_common::retry::delay {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t nanos_per_second = 1'000'000'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty text as well, so callers that need a digit test for emptiness themselves.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// An optional "+" and one or more digits, saturating far beyond every valid range.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !all_digits(text)) return std::nullopt;
    std::int64_t value = 0;
    // Capping at every step keeps the next product near 10^13, so any number of digits fits.
    for (char c : text)
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000'000);
    return value;
}

core::Duration saturating_add(core::Duration a, core::Duration b) {
    // 0.6 s and 0.5 s make 1,100,000,000 ns: one second to carry and 100,000,000 ns left.
    std::uint64_t nanos = std::uint64_t{a.nanos} + b.nanos;
    std::uint64_t carry = nanos / nanos_per_second;
    // Both the sum of the seconds and the carry added to it can overflow, so each is tested before
    // it is computed.
    if (a.secs > UINT64_MAX - b.secs || a.secs + b.secs > UINT64_MAX - carry) return largest;
    return {a.secs + b.secs + carry, static_cast<std::uint32_t>(nanos % nanos_per_second)};
}

// The duration nearest to `seconds` (ties to the even nanosecond); none when negative or at or
// above 2^64 seconds.
Wait from_seconds(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(seconds >= 0.0) || seconds >= 18446744073709551616.0) return std::nullopt;
    int exponent = 0;
    double mantissa = std::frexp(seconds, &exponent);
    // seconds == m * 2^e exactly, with m an integer of at most 53 bits.
    auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    int e = exponent - 53;
    u128 scaled = u128{m} * nanos_per_second;
    u128 nanos = 0;
    // Below 2^64 seconds, e is at most 11 and the product has at most 83 bits, so the left shift
    // fits. At -128 or less a right shift would be undefined, and the value is so small that zero
    // is the right result.
    if (e >= 0) {
        nanos = scaled << e;
    } else if (e > -128) {
        // For 1.5 seconds, m is 0.75 * 2^53 and e is -52; shifting right by 52 leaves
        // 1,500,000,000 ns and no rest.
        int shift = -e;
        nanos = scaled >> shift;
        u128 rest = scaled & ((u128{1} << shift) - 1);
        u128 half = u128{1} << (shift - 1);
        if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
    }
    u128 secs = nanos / nanos_per_second;
    if (secs > UINT64_MAX) return std::nullopt;
    return core::Duration{static_cast<std::uint64_t>(secs),
                          static_cast<std::uint32_t>(nanos % nanos_per_second)};
}

struct Unit {
    std::string_view name;
    double factor;
};

// Names are compared whole, so the order is free and "m" is not mistaken for the start of "ms".
constexpr std::array<Unit, 7> units{{
    {"h", 3600.0},
    {"m", 60.0},
    {"s", 1.0},
    {"ms", 1.0 / 1'000},
    {"us", 1.0 / 1'000'000},
    {"\xC2\xB5s", 1.0 / 1'000'000},
    {"ns", 1.0 / 1'000'000'000},
}};

Wait body_at(const nlohmann::json& value, int depth);

Wait object_wait(const nlohmann::json& value, int depth) {
    Wait wait;
    // Expects text such as "34.5s": the "s" is cut off and `seconds` reads the rest. Without the
    // "s" the field is ignored.
    if (auto it = value.find("retryDelay"); it != value.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (text.ends_with('s'))
            wait = larger(wait, seconds(std::string_view(text).substr(0, text.size() - 1)));
    }
    if (auto it = value.find("resets_in_seconds"); it != value.end() && it->is_number())
        wait = larger(wait, from_seconds(it->get<double>()));
    // Hands on the depth that `body_at` has already raised, so the limit holds across both
    // functions.
    for (const char* key : {"error", "response", "details"})
        if (auto it = value.find(key); it != value.end()) wait = larger(wait, body_at(*it, depth));
    return wait;
}

Wait body_at(const nlohmann::json& value, int depth) {
    if (++depth > json_depth_limit) return std::nullopt;
    if (value.is_array()) {
        Wait wait;
        for (const auto& element : value)
            wait = larger(wait, body_at(element, depth));
        return wait;
    }
    if (value.is_object()) return object_wait(value, depth);
    return std::nullopt;
}

}  // namespace

Wait larger(Wait a, Wait b) {
    // None differs from zero: a known wait of zero wins over an absent one.
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

Wait seconds(std::string_view text) {
    auto point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
    // "5" and "5." are accepted; ".5", signs and blanks are not.
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction)) return std::nullopt;

    std::uint64_t secs = 0;
    for (char c : whole) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Too many digits still mean a very long wait, so the result saturates instead of becoming
        // none.
        if (secs > (UINT64_MAX - digit) / 10) return largest;
        secs = secs * 10 + digit;
    }
    std::uint32_t nanos = 0;
    // Reads exactly nine places, filling up with zeros: "1.5" gives 500,000,000 ns. Further digits
    // are dropped, not rounded.
    for (std::size_t i = 0; i < 9; ++i)
        nanos =
            nanos * 10 + (i < fraction.size() ? static_cast<std::uint32_t>(fraction[i] - '0') : 0);
    return core::Duration{secs, nanos};
}

Wait go_duration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    core::Duration total;
    std::size_t i = 0;
    // Each round takes one number with its unit: "1m30.5s" adds 60 and then 30.5 seconds, 90.5 in
    // all. One bad pair makes the whole text none.
    while (i < text.size()) {
        std::size_t number_end = i;
        // Takes points without counting them; `seconds` then turns down a number such as "1.2.3".
        while (number_end < text.size() && (is_digit(text[number_end]) || text[number_end] == '.'))
            ++number_end;
        // Either the number or the unit is missing, so a bare "30" is none.
        if (number_end == i || number_end == text.size()) return std::nullopt;
        auto number = seconds(text.substr(i, number_end - i));
        if (!number) return std::nullopt;

        std::size_t unit_end = number_end;
        while (unit_end < text.size() && !is_digit(text[unit_end]))
            ++unit_end;
        std::string_view name = text.substr(number_end, unit_end - number_end);
        const Unit* unit = nullptr;
        for (const auto& candidate : units)
            if (candidate.name == name) unit = &candidate;
        if (unit == nullptr) return std::nullopt;

        double value = (static_cast<double>(number->secs) +
                        static_cast<double>(number->nanos) / 1'000'000'000.0) *
                       unit->factor;
        // The value cannot be negative here, so none can only mean that it is too large.
        total = saturating_add(total, from_seconds(value).value_or(largest));
        i = unit_end;
    }
    return total;
}

// Days from 1970-01-01 to the given date in the Gregorian calendar, negative before it. The
// assertion is the only check; `rfc3339` tests the ranges before it calls this.
std::int64_t days(std::int64_t year, std::int64_t month, std::int64_t day) {
    assert(month >= 1 && month <= 12);
    // Counts years from March, which puts the leap day at the end of a year: January 1970 belongs
    // to 1969.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down; an era is 400
    // years or 146,097 days.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t year_of_era = year - era * 400;
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

core::Duration until(std::int64_t unix_seconds, std::uint32_t nanos, core::Time now) {
    __int128 instant = static_cast<__int128>(unix_seconds) * nanos_per_second + nanos;
    __int128 current =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // A past instant gives a zero wait; without this the negative distance would turn into a huge
    // unsigned one.
    if (instant <= current) return {};
    auto distance = static_cast<u128>(instant - current);
    return {static_cast<std::uint64_t>(distance / nanos_per_second),
            static_cast<std::uint32_t>(distance % nanos_per_second)};
}

Wait rfc3339(std::string_view text, core::Time now) {
    auto separator = text.find_first_of(" Tt");
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view date = text.substr(0, separator);
    std::string_view time = text.substr(separator + 1);

    auto first_dash = date.find('-');
    if (first_dash == std::string_view::npos) return std::nullopt;
    auto second_dash = date.find('-', first_dash + 1);
    if (second_dash == std::string_view::npos) return std::nullopt;
    // Field widths are not checked, so "2024-5-1" reads like "2024-05-01".
    auto year = decimal(date.substr(0, first_dash));
    auto month = decimal(date.substr(first_dash + 1, second_dash - first_dash - 1));
    auto day = decimal(date.substr(second_dash + 1));
    if (!year || !month || !day) return std::nullopt;

    auto zone = time.find_first_of("Zz+-");
    if (zone == std::string_view::npos) return std::nullopt;
    std::string_view clock = time.substr(0, zone);
    std::string_view offset_text = time.substr(zone);
    std::int64_t offset = 0;
    if (offset_text != "Z" && offset_text != "z") {
        std::string_view rest = offset_text.substr(1);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto hours = decimal(rest.substr(0, colon));
        auto minutes = decimal(rest.substr(colon + 1));
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        offset = *hours * 3600 + *minutes * 60;
        // Local time ahead of UTC must be reduced: 12:00 at "+02:00" adds -7200 seconds and gives
        // 10:00 UTC.
        if (offset_text.front() != '-') offset = -offset;
    }

    auto first_colon = clock.find(':');
    if (first_colon == std::string_view::npos) return std::nullopt;
    auto second_colon = clock.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos) return std::nullopt;
    auto hour = decimal(clock.substr(0, first_colon));
    auto minute = decimal(clock.substr(first_colon + 1, second_colon - first_colon - 1));
    auto second = seconds(clock.substr(second_colon + 1));
    if (!hour || !minute || !second) return std::nullopt;

    // These bounds also meet the precondition of `days` and keep the sum below far within 64 bits.
    // A leap second written as 60 is rejected.
    if (*year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 ||
        *minute > 59 || second->secs > 59)
        return std::nullopt;
    std::int64_t total = days(*year, *month, *day) * 86'400 + *hour * 3600 + *minute * 60 + offset;
    // Instants before 1970 are none, while later ones that have passed give zero.
    if (total < 0) return std::nullopt;
    return until(total + static_cast<std::int64_t>(second->secs), second->nanos, now);
}

Wait body(const nlohmann::json& value) {
    return body_at(value, 0);
}

}  // namespace provider_common::retry::delay
