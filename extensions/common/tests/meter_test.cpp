/*
 * Pins the exact glyphs and colors drawn for a fraction or a list of numbers. The bar and gauge
 * tables share one row type and compare whole span lists, so a wrong style fails like a wrong
 * glyph, while sparklines compare as plain strings.
 */
#include "extensions/common/view/meter.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace meter = extension_common::view::meter;
using core::Color;
using core::Spans;
using namespace view_test;

// Takes a string rather than a char because a block glyph is three bytes in UTF-8: times("█", 5)
// holds 15 bytes.
std::string times(std::string_view cell, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += cell;
    return out;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
    double fraction;
    std::size_t width;
    Spans expected;
};

TEST(MeterBar, FillsInEighthsOfCell) {
    auto full = [](std::string text) { return colored(std::move(text), Color::Green); };
    // NaN and negative fractions draw as 0 and 7 draws as 1; width 0 gives no spans, not an empty
    // one.
    std::vector<Case> cases = {
        {0.5, 10, {full(times("█", 5)), dim(times("░", 5))}},
        {0.06, 10, {full("▋"), dim(times("░", 9))}},  // 4.8 eighths round to 5
        {1, 10, {full(times("█", 10))}},
        {0, 10, {dim(times("░", 10))}},
        {-0.5, 10, {dim(times("░", 10))}},
        {nan, 10, {dim(times("░", 10))}},
        {7, 10, {full(times("█", 10))}},
        {0.0125, 10, {full("▏"), dim(times("░", 9))}},  // exactly one eighth
        {0.95, 2, {full("█▉")}},                        // 15.2 eighths: one cell and seven eighths
        {0.5, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meter::bar(c.fraction, c.width, Color::Green), c.expected) << c.fraction;
    }
}

TEST(MeterGauge, ShowsAnyProgressAndFullOnlyWhenDone) {
    auto full = [](std::string text) { return colored(std::move(text), Color::Cyan); };
    // Rounding is clamped while work is under way: 0.01 would round to 0 of 10 but shows one cell,
    // and 0.99 would round to 10 but stops at 9. At width 1 the upper clamp wins, so 0.5 stays
    // empty.
    std::vector<Case> cases = {
        {0.01, 10, {full("▰"), dim(times("▱", 9))}},
        {0.99, 10, {full(times("▰", 9)), dim("▱")}},
        {1, 10, {full(times("▰", 10))}},
        {0.5, 10, {full(times("▰", 5)), dim(times("▱", 5))}},
        {0.25, 10, {full(times("▰", 3)), dim(times("▱", 7))}},  // 2.5 rounds away from zero
        {0, 10, {dim(times("▱", 10))}},
        {nan, 4, {dim(times("▱", 4))}},
        {-1, 4, {dim(times("▱", 4))}},
        {2, 4, {full(times("▰", 4))}},
        {0.5, 0, {}},
        {1, 0, {}},
        {0.5, 1, {dim("▱")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meter::gauge(c.fraction, c.width, Color::Cyan), c.expected) << c.fraction;
    }
}

TEST(MeterSparkline, ScalesToLargestFiniteValue) {
    EXPECT_EQ(meter::sparkline({}), "");
    EXPECT_EQ(meter::sparkline({0, 5, 10}), "▁▅█");  // 3.5 rounds to level 4
    EXPECT_EQ(meter::sparkline({-1, -2}), "▁▁");
    EXPECT_EQ(meter::sparkline({0, 0}), "▁▁");
    // The maximum here is 1, since infinities are skipped when scaling and then drawn at the
    // lowest level.
    EXPECT_EQ(meter::sparkline({inf, 1, nan, -inf, 0.5}), "▁█▁▁▅");
    EXPECT_EQ(meter::sparkline({1, 2, 3, 4, 5, 6, 7}), "▂▃▄▅▆▇█");
}

}  // namespace
