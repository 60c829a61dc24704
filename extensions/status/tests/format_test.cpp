/*
 * Pins down the rounding and the limits of the number formats, mostly at the values where the
 * unit, the number of decimals or the direction of rounding changes.
 */
#include "extensions/status/src/format.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace format = status::format;

TEST(Format, CompactKeepsTenthsOfTheUnitAndAlwaysAUnit) {
    // Below 10 a tenth is kept and halves round up, so 50 is 0.1K and 9,949 is 9.9K; 9,950 would
    // be 10.0K and drops the decimal. 999,500 would round to 1000K and moves to M, the largest
    // unit.
    std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0K"},
        {49, "0K"},
        {50, "0.1K"},
        {450, "0.5K"},
        {999, "1K"},
        {1'050, "1.1K"},
        {9'949, "9.9K"},
        {9'950, "10K"},
        {99'500, "100K"},
        {999'499, "999K"},
        {999'500, "1M"},
        {1'048'576, "1M"},
        {9'950'000, "10M"},
        {2'500'000'000, "2500M"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073710M"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(format::compact(count), text) << count;
}

TEST(Format, ThousandsGroupsDigitsFromTheRight) {
    EXPECT_EQ(format::thousands(0), "0");
    EXPECT_EQ(format::thousands(999), "999");
    EXPECT_EQ(format::thousands(1'000), "1,000");
    EXPECT_EQ(format::thousands(1'234'567), "1,234,567");
    EXPECT_EQ(format::thousands(std::numeric_limits<std::uint64_t>::max()),
              "18,446,744,073,709,551,615");
}

TEST(Format, DollarsTruncateToCentsAfterTheMillionth) {
    // Rounding to the millionth first keeps 0.29, stored slightly below its value, from becoming
    // $0.28; the cut to cents then makes 2.675 $2.67. Negative amounts and NaN give zero, and
    // infinity stops at the largest 64-bit count of cents.
    std::vector<std::pair<double, std::string>> cases = {
        {0.29, "$0.29"},
        {2.675, "$2.67"},
        {1.005, "$1.00"},
        {-1, "$0.00"},
        {0.004, "$0.00"},
        {0.009999999, "$0.01"},
        {1234.5, "$1234.50"},
        {std::numeric_limits<double>::quiet_NaN(), "$0.00"},
        {std::numeric_limits<double>::infinity(), "$184467440737095516.15"},
    };
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(format::dollars(amount), text) << amount;
    EXPECT_EQ(format::price(1.5, true), "$1.50+");
    EXPECT_EQ(format::price(1.5, false), "$1.50");
}

TEST(Format, TimeHasOneDecimalBelowAMinuteThenMinutesAndSeconds) {
    struct Case {
        std::uint64_t seconds;
        std::uint32_t nanos;
        std::string text;
    };
    // The whole seconds choose the form, so 59.96 rounds to 60.0s and not to 1m 00s. There are no
    // hours: 3,725 is 62 times 60 plus 5.
    std::vector<Case> cases = {
        {0, 0, "0.0s"},     {4, 230'000'000, "4.2s"}, {59, 960'000'000, "60.0s"}, {60, 0, "1m 00s"},
        {125, 0, "2m 05s"}, {3'725, 0, "62m 05s"},    {59, 999'999'999, "60.0s"},
    };
    for (const auto& [seconds, nanos, text] : cases)
        EXPECT_EQ(format::time(seconds, nanos), text) << seconds << "." << nanos;
}

TEST(Format, WholeRoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(format::whole(2.5), 3u);
    EXPECT_EQ(format::whole(3.5), 4u);
    EXPECT_EQ(format::whole(2.49), 2u);
    EXPECT_EQ(format::whole(-3), 0u);
    EXPECT_EQ(format::whole(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(format::whole(1e30), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
