#include <gtest/gtest.h>

#include <limits>

#include "stores/local/time.hpp"

namespace {

using namespace std::chrono;
using local::time::Clock;
using local::time::decode;
using local::time::encode;

constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();

using WideSeconds = time_point<Clock, duration<__int128>>;

TEST(StoredTime, EpochAndSeconds) {
    EXPECT_EQ(encode(Clock::time_point{}), 0);
    EXPECT_EQ(decode(0), Clock::time_point{});
    EXPECT_EQ(encode(Clock::time_point{} + 1s), 1'000'000'000);
    EXPECT_EQ(decode(-1'000'000'000), Clock::time_point{} - 1s);
    EXPECT_EQ(encode(Clock::time_point{} - 1ns), -1);
}

TEST(StoredTime, SaturatesAtBothEnds) {
    // Just past 2262-04-11T23:47:16.854775807Z and just before 1677-09-21T00:12:43.145224192Z.
    EXPECT_EQ(encode(WideSeconds(duration<__int128>(9'223'372'037))), i64_max);
    EXPECT_EQ(encode(WideSeconds(duration<__int128>(-9'223'372'037))), i64_min);
    EXPECT_EQ(encode(time_point<Clock, duration<std::int64_t, std::ratio<31556952>>>(
                  duration<std::int64_t, std::ratio<31556952>>(i64_max))),
              i64_max);
    EXPECT_EQ(encode(decode(i64_max)), i64_max);
    EXPECT_EQ(encode(decode(i64_min)), i64_min);
}

TEST(StoredTime, MostNegativeDecodesWithoutOverflow) {
    auto t = decode(i64_min);
    EXPECT_EQ(t, Clock::time_point{} - seconds(9'223'372'036) - nanoseconds(854'775'808));
}

TEST(StoredTime, CoarserAndFinerClocksTruncateTowardsTheEpoch) {
    using Tenths = time_point<Clock, duration<std::int64_t, std::ratio<1, 10'000'000>>>;
    EXPECT_EQ(encode(time_point_cast<Tenths::duration>(decode(150))), 100);
    EXPECT_EQ(encode(time_point_cast<Tenths::duration>(decode(-150))), -100);
    using Pico = time_point<Clock, duration<std::int64_t, std::pico>>;
    EXPECT_EQ(encode(Pico(duration<std::int64_t, std::pico>(-1500))), -1);
}

}  // namespace
