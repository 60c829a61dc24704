/*
 * Checks the readers that turn retry hints into a wait: plain seconds, Go durations, RFC 3339
 * times, HTTP dates and JSON bodies. Text that cannot be read gives no value, which is kept apart
 * from a wait of zero. Times are measured against a fixed moment, so the results do not depend on
 * the clock. The HTTP date reader differs from the others in returning seconds since 1970 rather
 * than a wait.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "providers/common/retry_delay.hpp"

namespace {

namespace delay = provider_common::retry::delay;
using core::Duration;
using delay::Wait;

// 2025-01-01T00:00:00Z.
const core::Time now{std::chrono::seconds(1'735'689'600)};

// Returns a Wait that holds a value even for zero, so "now" stays distinct from "not stated".
Wait secs(std::uint64_t s, std::uint32_t nanos = 0) {
    return Duration{s, nanos};
}

TEST(RetryDelay, Seconds) {
    struct Case {
        std::string text;
        Wait wait;
    };
    // The fraction is filled up to nine digits, so ".5" after a 2 adds 500,000,000 ns. Digits must
    // come before the point, and signs, spaces and exponents are refused. The largest 64-bit
    // number is still exact; anything above it becomes the largest wait instead of wrapping round.
    Case cases[] = {
        {"30", secs(30)},
        {"2.5", secs(2, 500'000'000)},
        {"5.", secs(5)},
        {"1.0000000009", secs(1)},  // digits past nine are cut
        {"0.123456789", secs(0, 123'456'789)},
        {"99999999999999999999", delay::largest},
        {"18446744073709551615", secs(UINT64_MAX)},
        {".5", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay::seconds(c.text), c.wait) << c.text;
}

TEST(RetryDelay, GoDuration) {
    struct Case {
        std::string text;
        Wait wait;
    };
    // The parts add up and a unit may repeat: "1m30s" is 60 + 30 and "1h1h" is 7200 seconds. Each
    // number needs its unit, even zero, and digits before its point; units respect case. A number
    // too large to hold gives the largest wait, not a refusal.
    Case cases[] = {
        {"1m30s", secs(90)},
        {"6ms", secs(0, 6'000'000)},
        {"2\u00B5s", secs(0, 2'000)},
        {"2us", secs(0, 2'000)},
        {"3ns", secs(0, 3)},
        {"1h1h", secs(7200)},
        {"1.5h", secs(5400)},
        {"0.5ms", secs(0, 500'000)},
        {"0s", secs(0)},
        {"99999999999999999999h", delay::largest},
        {"30", std::nullopt},
        {"0", std::nullopt},
        {"5d", std::nullopt},
        {"-1s", std::nullopt},
        {"", std::nullopt},
        {"1m30", std::nullopt},
        {"1S", std::nullopt},
        {"2\u03BCs", std::nullopt},  // the Greek mu is not the micro sign
        {"1s.5s", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay::go_duration(c.text), c.wait) << c.text;
}

TEST(RetryDelay, Rfc3339) {
    // There are 1826 days from the fixed moment to 2030, one of them a leap day, which makes
    // 157,766,400 seconds.
    const Wait five_years = secs(delay::days(2030, 1, 1) * 86'400 - 1'735'689'600);
    struct Case {
        std::string text;
        Wait wait;
    };
    // The offset is taken off to reach UTC, so 01:00 at +01:00 is midnight. A moment already past
    // gives zero, but one before 1970 in UTC or after the year 9999 gives nothing. The day is
    // checked against 31 and not against the month: 31 February lands on 3 March, 61 days after 1
    // January.
    Case cases[] = {
        {"2030-01-01T00:00:00Z", five_years},
        {"2030-01-01 00:00:00Z", five_years},
        {"2030-01-01t00:00:00z", five_years},
        {"2030-01-01T01:00:00+01:00", five_years},
        {"2029-12-31T23:00:00-01:00", five_years},
        {"2025-01-01T00:00:01.25Z", secs(1, 250'000'000)},
        {"2025-01-01T00:00:00.000000000Z", secs(0)},
        {"2024-12-31T00:00:00Z", secs(0)},  // past
        {"2024-12-31T23:59:59.5+00:00", secs(0)},
        {"2025-02-31T00:00:00Z", secs((31 + 28 + 3 - 1) * 86'400)},  // counts on into March
        {"+2025-01-01T00:01:00Z", secs(60)},
        {"2030-01-01T00:00Z", std::nullopt},  // seconds are required
        {"2030-01-01T00:00:60Z", std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt},
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-01-32T00:00:00Z", std::nullopt},
        {"2030-01-00T00:00:00Z", std::nullopt},
        {"2030-01-01T00:00:00", std::nullopt},
        {"2030-01-01T00:00:00+24:00", std::nullopt},
        {"2030-01-01T00:00:00+01", std::nullopt},
        {"2030-01-01-01T00:00:00Z", std::nullopt},
        {"2030-01T00:00:00Z", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:30:00+01:00", std::nullopt},  // 1969 in UTC
        {"10000-01-01T00:00:00Z", std::nullopt},
        {"2030-01-01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay::rfc3339(c.text, now), c.wait) << c.text;
}

TEST(RetryDelay, DaysFromCivil) {
    EXPECT_EQ(delay::days(1970, 1, 1), 0);
    EXPECT_EQ(delay::days(2000, 3, 1), 11'017);
    // Days before 1970 count downwards from zero.
    EXPECT_EQ(delay::days(1969, 12, 31), -1);
    // Times 86,400 this is 1,735,689,600, the fixed moment used by the tests above and below.
    EXPECT_EQ(delay::days(2025, 1, 1), 20'089);
    EXPECT_EQ(delay::days(0, 3, 1), -719'468);
    EXPECT_EQ(delay::days(2024, 2, 30), delay::days(2024, 3, 1)) << "the day is not limited";
}

TEST(RetryDelay, HttpDates) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    // The three forms of an HTTP date give the same second; 1'735'689'720 is 120 past the fixed
    // moment. The two-digit years 25 and 94 are read as 2025 and 1994. Unlike the RFC 3339 reader,
    // this one refuses a day the month does not have, as 29 February 2023 shows.
    Case cases[] = {
        {"Wed, 01 Jan 2025 00:02:00 GMT", 1'735'689'720},
        {"Wednesday, 01-Jan-25 00:02:00 GMT", 1'735'689'720},
        {"Wed Jan  1 00:02:00 2025", 1'735'689'720},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784'111'777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784'111'777},
        {"Sun Nov  6 08:49:37 1994", 784'111'777},
        {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800},
        {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Wed, 01 Jan 2025 00:02:00 UTC", std::nullopt},
        {"wed, 01 Jan 2025 00:02:00 GMT", std::nullopt},
        {"Wed, 1 Jan 2025 00:02:00 GMT", std::nullopt},
        {"Wed, 01 Jan 2025 24:00:00 GMT", std::nullopt},
        {"Wed, 01 Jan 2025 00:02:00 GMT ", std::nullopt},
        {"2025-01-01T00:02:00Z", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay::http_date(c.text, now), c.seconds) << c.text;
}

TEST(RetryDelay, LargerWait) {
    EXPECT_EQ(delay::larger(std::nullopt, secs(0)), secs(0)) << "absent never wins over zero";
    // With equal seconds the nanoseconds decide.
    EXPECT_EQ(delay::larger(secs(1, 5), secs(1, 4)), secs(1, 5));
    EXPECT_EQ(delay::larger(std::nullopt, std::nullopt), std::nullopt);
}

TEST(RetryDelay, BodyWaits) {
    struct Case {
        const char* body;
        Wait wait;
    };
    // The largest wait found wins, wherever it stands: 10 s at the top and 20 s under "error" give
    // 20 s. A retryDelay must be text with a unit, and resets_in_seconds must be a number that is
    // not negative. A number too large for a wait, such as 1e30, is dropped here rather than cut
    // to the largest one.
    Case cases[] = {
        {R"({"error": {"details": [{"retryDelay": "34s"}]}})", secs(34)},
        {R"({"retryDelay": "1.5s"})", secs(1, 500'000'000)},
        {R"({"resets_in_seconds": 90.5})", secs(90, 500'000'000)},
        {R"({"resets_in_seconds": 90})", secs(90)},
        {R"({"resets_in_seconds": 0.1})", secs(0, 100'000'000)},
        {R"({"resets_in_seconds": -1})", std::nullopt},
        {R"({"resets_in_seconds": 1e30})", std::nullopt},
        {R"({"resets_in_seconds": "5"})", std::nullopt},
        {R"({"retryDelay": "34"})", std::nullopt},
        {R"({"retryDelay": 34})", std::nullopt},
        {R"({"retryDelay": "10s", "error": {"retryDelay": "20s"}})", secs(20)},
        {R"({"response": {"resets_in_seconds": 3}, "details": {"retryDelay": "2s"}})", secs(3)},
        {R"([{"retryDelay": "1s"}, {"retryDelay": "4s"}, 7])", secs(4)},
        {R"([])", std::nullopt},
        {R"("34s")", std::nullopt},
        {R"({"message": "slow down"})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delay::body(nlohmann::json::parse(c.body)), c.wait) << c.body;
}

TEST(RetryDelay, DeeplyNestedBodiesAreSafe) {
    // A search that called itself once for each of 100,000 levels could use up the stack, so the
    // body reader has to cope with depth that the parser itself accepts.
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    auto body = nlohmann::json::parse(deep);
    EXPECT_EQ(delay::body(body), std::nullopt);
}

}  // namespace
