/*
 * Checks how a view, a list of spans, becomes styled terminal rows: first the SGR codes of a
 * style, then the split into rows with control characters made harmless to the layout, then the
 * cut to a width. The lower-level Styled text and the spinner's frames are tested at the end. Time
 * and spinner come in through a fixed context, so the results don't depend on the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/ui/activity.hpp"
#include "tui/src/ui/styled.hpp"
#include "tui/src/ui/view/fit.hpp"
#include "tui/src/ui/view/view.hpp"

namespace tui::ui::view {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using core::Span;
using core::Style;

constexpr std::string_view soft = "\033[22;23;24;27;29;39m";

// `text_sgr` gives no code for a default style, so unstyled pieces carry an empty string. The time
// of 100s is what running spans are measured against.
Context context(std::string spinner = "*") {
    return {std::move(spinner), text_sgr, core::Time{100s}};
}

TEST(View, StylesBecomeSgrParametersInIncreasingOrder) {
    Style bold_blue_on_gray{core::Color::Blue, core::Color::Gray, true};
    Style reversed;
    reversed.reverse = true;
    reversed.strikethrough = true;
    Style everything{core::Color::White, core::Color::Red, true, true, true, true, true, true};
    // Attributes come first, then the foreground, then the background. The flag adds foreground
    // 250 where the style names none, even if it has a background. A colour has two shades: Blue
    // is 75 as foreground here, but 24 as background in the band test below.
    const std::vector<std::tuple<Style, bool, std::string>> cases = {
        {bold_blue_on_gray, true, "\033[1;38;5;75;48;5;237m"},
        {reversed, false, "\033[7;9m"},
        {{}, true, "\033[38;5;250m"},
        {{}, false, ""},
        {everything, false, "\033[1;2;3;4;7;9;38;5;255;48;5;52m"},
        {Style{std::nullopt, core::Color::Cyan}, true, "\033[38;5;250;48;5;23m"},
    };
    for (const auto& [style, with_default, expected] : cases)
        EXPECT_EQ(codes(style, with_default), expected) << expected;
    EXPECT_EQ(sgr({}), "\033[38;5;250m");
    EXPECT_EQ(text_sgr({}), "");
}

TEST(View, RowsFollowTheLineFeedsAndNeutraliseControls) {
    EXPECT_EQ(plain({}, "·"), Lines{""});
    EXPECT_EQ(plain({Span::text("a\nb\n")}, "·"), (Lines{"a", "b", ""}));
    EXPECT_EQ(rows({Span::text("a\nb\n")}, context()).size(), 3u);
    // Tab, carriage return, escape and U+0085 become one space apiece, so `[2J` is left as plain
    // text and cannot clear the screen. Spans join on one row unless a line feed parts them.
    EXPECT_EQ(plain({Span::text("tab\there\r"), Span::text("x\033[2J\u0085")}, "·"),
              (Lines{"tab here x [2J "}));
    EXPECT_EQ(plain({Span(Span::Spinner{}), Span::text(" run"),
                     Span(Span::Link{{}, "site", "https://x\033y"})},
                    "*"),
              (Lines{"* runsite"}));
    // A line feed in a link's text splits it into two rows, and the second still carries the
    // address. Control characters in the address are removed, not turned into spaces.
    auto link = rows({Span(Span::Link{{}, "a\nb", "https://x\033y\n"})}, context());
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(link[1][0].link, "https://xy");
    EXPECT_EQ(plain({Span(Span::Code{{}, "sh", "ls\npwd"})}, "·"), (Lines{"ls", "pwd"}));
    EXPECT_EQ(row({Span::text("a\n\nb")}, context()),
              (Row{piece_in("a", ""), piece_in(" ", ""), piece_in(" ", ""), piece_in("b", "")}));
}

TEST(View, ElapsedSpansShowTheirDuration) {
    // Tenths are cut off, not rounded, so 59.95s stays below a minute as `59.9s`. From one minute
    // on whole seconds are shown, from one hour on just hours and minutes, and 100 hours do not
    // turn into days.
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {59'950ms, "59.9s"}, {60s, "1m 00s"},  {3599s, "59m 59s"}, {3600s, "1h 00m"},
        {7380s, "2h 03m"},   {7300ms, "7.3s"}, {0s, "0.0s"},       {100h, "100h 00m"}};
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(elapsed(duration), text);
    core::Time since{100s};
    // An end ten seconds before the start shows as zero, not as a negative time.
    EXPECT_EQ(plain({Span(Span::Elapsed{{}, since, core::Time{90s}})}, "·"), Lines{"0.0s"});
    // A running span measures up to the context's time.
    EXPECT_EQ(text(row({Span(Span::Elapsed{{}, core::Time{25s}, std::nullopt})}, context())),
              "1m 15s");
}

TEST(View, AnimatedViewsHoldASpinnerOrARunningTime) {
    EXPECT_FALSE(animated({Span::text("x")}));
    EXPECT_TRUE(animated({Span::text("x"), Span(Span::Spinner{})}));
    EXPECT_TRUE(animated({Span(Span::Elapsed{{}, core::Time{}, std::nullopt})}));
    // An end time fixes the duration, so the span no longer changes from frame to frame.
    EXPECT_FALSE(animated({Span(Span::Elapsed{{}, core::Time{}, core::Time{}})}));
}

TEST(View, FittingCutsWithAnEllipsisInTheCutPiecesStyle) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {5, "hello"}, {4, "hel…"}, {1, "…"}, {0, ""}};
    for (const auto& [width, expected] : cases) {
        auto fitted = fit::fit({piece_in("hello", "")}, width);
        EXPECT_EQ(fitted.text(), expected) << width;
        EXPECT_EQ(fitted.width(), std::min<std::size_t>(width, 5));
    }
    // `ab` takes two of the three columns. The one left goes to the ellipsis, which replaces `cd`
    // and wears its colour.
    auto two = fit::fit({piece_in("ab", ""), piece_in("cd", "\033[38;5;203m")}, 3);
    EXPECT_EQ(two.text(), fmt::format("ab\033[38;5;203m…{}", soft));
    // Each of these characters is two columns wide, so two of them and the ellipsis fill the five.
    EXPECT_EQ(styled({Span::text("日本語")}, 5, "·"), Lines{"日本…"});
    // `styled` never adds the default foreground.
    EXPECT_EQ(styled({Span::text("plain")}, 10, "·"), Lines{"plain"});
}

TEST(View, ALastBackgroundIsExtendedAndClosedBeforeTheLink) {
    Style band;
    band.background = core::Color::Blue;
    // The text takes 2 of 5 columns, and the other 3 are erased in the band's colour. `soft`
    // leaves the background on, so 49 has to close it, after the text and again after the erase.
    EXPECT_EQ(styled({Span::text("ab", band)}, 5, "·"),
              Lines{fmt::format("\033[48;5;24mab{}\033[49m\033[48;5;24m\033[3X\033[49m", soft)});
    auto linked = fit::fit({Piece{"a", "\033[1m", "https://x", true}}, 1, "\033[48;5;236m");
    EXPECT_EQ(linked.text(),
              fmt::format("\033]8;;https://x\033\\\033[1ma{}\033[48;5;236m\033]8;;\033\\", soft));
    // An empty piece writes nothing, not even the sequences that open and close its link.
    EXPECT_EQ(fit::fit({Piece{"", "", "https://x", false}}, 4).text(), "");
}

TEST(Styled, PushNeutralisesControlsAndCountsColumns) {
    styled::Styled out;
    // The empty text adds no columns and no codes: the text checked below holds the bold code
    // once.
    EXPECT_EQ(out.push("", "\033[1m"), 0u);
    EXPECT_EQ(out.push("a\033[2Jb", "\033[1m"), 6u);
    EXPECT_EQ(out.text(), fmt::format("\033[1ma [2Jb{}", soft));
    // A sequence pushed this way is written as it is and counts for no columns.
    out.push_sequence("\033[0m");
    EXPECT_EQ(out.width(), 6u);
    EXPECT_EQ(out.push("日"), 2u);
    EXPECT_EQ(out.width(), 8u);

    auto fitted = styled::Styled::fit({{"ab", "\033[1m"}, {"cd", "\033[2m"}}, 3);
    EXPECT_EQ(fitted.text(), fmt::format("\033[1mab{}\033[2m…{}", soft, soft));
    EXPECT_EQ(styled::Styled::fit({{"ab", ""}}, 0).text(), "");
}

// Ten frames of 80 ms make one turn: 799 ms is still in the tenth, 800 ms is back at the first. A
// time before the clock's epoch gives the first frame as well.
TEST(Activity, SpinnerFramesTurnEvery80Milliseconds) {
    EXPECT_EQ(activity::frame(0ms), "⠋");
    EXPECT_EQ(activity::frame(79ms), "⠋");
    EXPECT_EQ(activity::frame(80ms), "⠙");
    EXPECT_EQ(activity::frame(799ms), "⠏");
    EXPECT_EQ(activity::frame(800ms), "⠋");
    EXPECT_EQ(activity::at(core::Time{} - 1s), "⠋");
}

}  // namespace
}  // namespace tui::ui::view
