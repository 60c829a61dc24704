/*
 * Compares bars, blocks and the activity row with the exact escape sequences they should print.
 * Widths count terminal cells, and a bar's gutter is the cell kept for the scrollbar.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/ui/activity.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/block.hpp"

namespace tui::ui {
namespace {

using namespace std::chrono_literals;
using bar::Bar;
using Lines = std::vector<std::string>;

// Ends the text attributes and the foreground colour but not the background, so a band's colour
// carries on after it.
constexpr std::string_view soft = "\033[22;23;24;27;29;39m";

// Five cells and the gutter come off the width, with a floor of 1: 10 - 5 - 1 = 4, while a width
// of 2 still gives 1.
TEST(Bar, ContentWidthLeavesTheGeometry) {
    EXPECT_EQ((Bar{10, 1}.text_width()), 4u);
    EXPECT_EQ((Bar{6, 0}.text_width()), 1u);
    EXPECT_EQ((Bar{2, 0}.text_width()), 1u);
    EXPECT_EQ((Bar{100, 0}.text_width()), 95u);
}

TEST(Bar, BlankBandsEraseOnlyWhenWiderThanThree) {
    EXPECT_EQ((Bar{3, 0}.blank()), " \033[48;5;236m \033[0m");
    EXPECT_EQ((Bar{10, 1, 75}.blank()),
              fmt::format(" \033[48;5;236m\033[38;5;75m▌{}\033[7X\033[0m", soft));
}

TEST(Bar, BandRowsPadAtLeastOneCellAndDrawTheScrollbar) {
    styled::Styled four("abcd", "");
    // Exactly as wide as the budget: one erased cell after it, then the gutter.
    EXPECT_EQ((Bar{10, 1}.row(four)), " \033[48;5;236m  abcd\033[2X\033[0m");
    // Erasing does not move the cursor, so the row steps over the three erased cells itself: 1 + 2
    // + 2 + 3 = 8 cells, and the scrollbar fills the ninth.
    EXPECT_EQ((Bar{10, 1}.row(styled::Styled("ab", ""), "\033[48;5;75m")),
              " \033[48;5;236m  ab\033[3X\033[3C\033[48;5;75m\033[1X\033[0m");
    // No gutter: the cell is not drawn.
    EXPECT_EQ((Bar{9, 0}.row(four, "\033[48;5;75m")), " \033[48;5;236m  abcd\033[1X\033[0m");
}

// There is no thumb when everything fits, and otherwise it is at least one row long. For 25 rows
// in a view of 10 it takes 10 * 10 / 25 = 4 rows, and the last offset, 15, places it at 6 to 10.
TEST(Bar, TheThumbIsRoundedAndPlacedByIntegerDivision) {
    EXPECT_EQ(bar::thumb(10, 10, 0), std::nullopt);
    EXPECT_EQ(bar::thumb(100, 10, 90), (bar::Thumb{9, 10}));
    EXPECT_EQ(bar::thumb(20, 10, 0), (bar::Thumb{0, 5}));
    EXPECT_EQ(bar::thumb(20, 10, 10), (bar::Thumb{5, 10}));
    EXPECT_EQ(bar::thumb(25, 10, 15), (bar::Thumb{6, 10}));
    EXPECT_EQ(bar::thumb(1000, 1, 500), (bar::Thumb{0, 1}));
}

TEST(Block, RowsPutContentInColumnFour) {
    Bar bar{20, 0};
    EXPECT_EQ(block::row(bar, std::nullopt, "x"), "   x");
    EXPECT_EQ(block::row(bar, block::Marker{"■", "\033[38;5;203m"}, "x"),
              fmt::format(" \033[38;5;203m■{} x", soft));
    EXPECT_EQ(block::marked("⠋ x"), " ⠋ x");
    // Wrapped to 15 columns: the marker only on the first row.
    auto rows = block::text(bar, block::Marker{"■", ""}, "one two three four five six", "");
    EXPECT_EQ(rows, (Lines{fmt::format(" ■{} one two three ", soft), "   four five six"}));
    // A tab becomes one space, since its width on screen would depend on the column.
    EXPECT_EQ(block::text(bar, std::nullopt, "a\tb", "\033[2m"),
              Lines{fmt::format("   \033[2ma b{}", soft)});
}

TEST(Activity, TheRowShowsTheLabelTimeAndHint) {
    Bar bar{100, 0};
    auto rows = activity::render(bar, "Reading files", 75s);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], fmt::format(" \033[38;5;75m{}{} \033[1mReading files…{}\033[2m (1m 15s · "
                                   "Esc to interrupt){}",
                                   activity::frame(75s), soft, soft, soft));
    // A line break in the label becomes a space to keep the row on one line, and 59.9 seconds is
    // cut to 59, not rounded to 60.
    auto fed = activity::render(bar, "a\nb", 59'900ms)[1];
    EXPECT_NE(fed.find("a b…"), std::string::npos);
    EXPECT_NE(fed.find(" (59s · "), std::string::npos);
    EXPECT_NE(activity::render(bar, "x", 60s)[1].find("(1m 00s · "), std::string::npos);
}

}  // namespace
}  // namespace tui::ui
