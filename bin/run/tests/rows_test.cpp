/*
 * Checks how a list of spans becomes terminal rows, once as plain text and once styled and cut to
 * a column width. The expected values are whole rows, byte for byte, so even a changed order or
 * grouping of escape sequences fails a test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bin/run/rows.hpp"

namespace korvel::run::rows {
namespace {

using Lines = std::vector<std::string>;
using core::Span;
using core::Style;

TEST(RunRows, PlainRowsFollowTheLineFeedsOfTheView) {
    EXPECT_EQ(plain({}, "·"), Lines{""});
    EXPECT_EQ(plain({Span::text("a\nb\n")}, "·"), (Lines{"a", "b", ""}));
    // The tab, the carriage return and the escape byte each become one space, so `\x1b[2J` arrives
    // as text and does not clear the screen.
    EXPECT_EQ(plain({Span::text("tab\there\r"), Span::text("x\x1b[2J")}, "·"),
              (Lines{"tab here x [2J"}));
    EXPECT_EQ(plain({Span(Span::Spinner{}), Span::text(" run"),
                     Span(Span::Link{{}, "site", "https://x\x1b"})},
                    "*"),
              (Lines{"* runsite"}));
    EXPECT_EQ(plain({Span(Span::Code{{}, "sh", "ls\npwd"})}, "·"), (Lines{"ls", "pwd"}));
}

TEST(RunRows, ElapsedSpansShowTheirDuration) {
    using namespace std::chrono;
    // Tenths are cut, not rounded: 59.95 s gives 59.9s and not 60.0s. From one hour on the seconds
    // are dropped; 7380 s is 2 * 3600 + 3 * 60.
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {nanoseconds(59'950'000'000), "59.9s"},
        {seconds(60), "1m 00s"},
        {seconds(3599), "59m 59s"},
        {seconds(3600), "1h 00m"},
        {seconds(7380), "2h 03m"},
        {milliseconds(7300), "7.3s"}};
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(elapsed(duration), text);
    core::Time since{seconds(100)};
    // The second time lies ten seconds before the first; the negative duration shows as zero.
    EXPECT_EQ(plain({Span(Span::Elapsed{{}, since, core::Time{seconds(90)}})}, "·"), Lines{"0.0s"});
}

TEST(RunRows, StylesBecomeSgrSequencesInIncreasingOrder) {
    EXPECT_EQ(sgr({}), "");
    Style bold_blue_on_gray{core::Color::Blue, core::Color::Gray, true};
    EXPECT_EQ(sgr(bold_blue_on_gray), "\x1b[1;38;5;75;48;5;237m");
    Style reversed;
    reversed.reverse = true;
    reversed.strikethrough = true;
    EXPECT_EQ(sgr(reversed), "\x1b[7;9m");
}

TEST(RunRows, StyledRowsAreFittedToTheWidth) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {5, "hello"}, {4, "hel…"}, {1, "…"}, {0, ""}};
    for (const auto& [width, expected] : cases)
        EXPECT_EQ(styled({Span::text("hello")}, width, "·"), Lines{expected}) << width;

    Style red{core::Color::Red};
    // The cut falls inside the red span, so the ellipsis takes that span's style.
    EXPECT_EQ(styled({Span::text("ab"), Span::text("cd", red)}, 3, "·"),
              Lines{"ab\x1b[38;5;203m…\x1b[22;23;24;27;29;39m"});
    // An ideograph is two columns wide: 2 + 2 + 1 for the ellipsis fills the 5.
    EXPECT_EQ(styled({Span::text("日本語")}, 5, "·"), Lines{"日本…"});
}

TEST(RunRows, ALastBackgroundFillsTheRow) {
    Style band;
    band.background = core::Color::Blue;
    // The text takes two columns, so the remaining 5 - 2 = 3 are erased under the background
    // colour.
    EXPECT_EQ(styled({Span::text("ab", band)}, 5, "·"),
              Lines{"\x1b[48;5;24mab\x1b[22;23;24;27;29;39m\x1b[49m\x1b[48;5;24m\x1b[3X\x1b[49m"});
}

TEST(RunRows, LinksAreHyperlinksAroundTheirText) {
    EXPECT_EQ(styled({Span(Span::Link{{}, "a", "https://x"})}, 10, "·"),
              Lines{"\x1b]8;;https://x\x1b\\a\x1b]8;;\x1b\\"});
}

}  // namespace
}  // namespace korvel::run::rows
