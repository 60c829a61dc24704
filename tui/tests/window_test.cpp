/*
 * Checks the layout of a window drawn over the screen: its frame rows, hint, scrollbar and
 * wrapping. Render takes the window with a width and a height, and also writes the total and
 * visible row counts back into it, which the tests read after the call. With enough height, a
 * frame is an empty row, the title band, the view's rows, a blank band and an empty row, so the
 * view starts at index 2 and adds four rows around itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/ui/window.hpp"

namespace tui::ui::window {
namespace {

using core::Span;

// Newlines go only between rows, so the view has exactly count rows and no empty one at its end.
app::window::Window numbered(std::size_t count) {
    app::window::Window window;
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += fmt::format("{}row {}", i ? "\n" : "", i);
    window.view = {Span::text(text)};
    return window;
}

// Counts the rows that contain the needle, not its occurrences: a row with two still adds one.
std::size_t count(const std::vector<std::string>& rows, std::string_view needle) {
    std::size_t n = 0;
    for (const auto& row : rows)
        n += row.find(needle) != std::string::npos;
    return n;
}

TEST(Window, AShortViewShowsEveryRowWithoutAScrollbar) {
    auto window = numbered(3);
    auto frame = render(window, 40, 30);
    ASSERT_EQ(frame.rows.size(), 7u);
    EXPECT_EQ(frame.rows.front(), "");
    EXPECT_EQ(frame.rows.back(), "");
    EXPECT_NE(frame.rows[1].find("\033[2mEsc to close"), std::string::npos);
    EXPECT_EQ(frame.rows[5], (bar::Bar{40, 1, 240}.blank()));
    EXPECT_EQ(count(frame.rows, "\033[48;5;238m"), 0u);
    EXPECT_TRUE(frame.hide_cursor);
    EXPECT_EQ(frame.cursor_row, 0);
    EXPECT_EQ(frame.cursor_column, 0);
    // The hint ends at the content's right edge: the title's content is exactly 34 columns.
    EXPECT_EQ(frame.rows[1],
              fmt::format(" \033[48;5;236m\033[38;5;240m▌\033[22;23;24;27;29;39m {}\033[2mEsc to "
                          "close\033[22;23;24;27;29;39m\033[2X\033[0m",
                          std::string(22, ' ')));
}

TEST(Window, ALongViewScrollsTenRowsAndClampsItsOffset) {
    auto window = numbered(25);
    auto frame = render(window, 40, 30);
    ASSERT_EQ(frame.rows.size(), 14u);
    EXPECT_NE(frame.rows[1].find("↑↓ to scroll · Esc to close"), std::string::npos);
    // Each visible row carries one scrollbar cell. Ten of 25 rows are in view, so the thumb takes
    // 10 × 10 / 25 = 4 cells and the track the other 6.
    EXPECT_EQ(count(frame.rows, "\033[48;5;244m"), 4u);
    EXPECT_EQ(count(frame.rows, "\033[48;5;238m"), 6u);
    EXPECT_EQ(window.total, 25u);
    EXPECT_EQ(window.height, 10u);
    EXPECT_NE(frame.rows[2].find("row 0"), std::string::npos);
    EXPECT_NE(frame.rows[2].find("\033[48;5;244m"), std::string::npos);

    // Far past the end: the last usable offset is 25 − 10 = 15, so rows 15 to 24 are shown at
    // indexes 2 to 11.
    window.offset = 100;
    frame = render(window, 40, 30);
    EXPECT_NE(frame.rows[2].find("row 15"), std::string::npos);
    EXPECT_NE(frame.rows[11].find("row 24"), std::string::npos);
    // The thumb has moved to the end.
    EXPECT_NE(frame.rows[11].find("\033[48;5;244m"), std::string::npos);
    EXPECT_NE(frame.rows[2].find("\033[48;5;238m"), std::string::npos);
}

TEST(Window, TheHeightBoundsTheRows) {
    auto window = numbered(25);
    // Four of the 12 rows go to the surroundings, leaving 8 for the view instead of its usual 10.
    EXPECT_EQ(render(window, 40, 12).rows.size(), 8u + 4u);
    EXPECT_EQ(window.height, 8u);
    EXPECT_EQ(render(window, 40, 3).rows.size(), 3u);
    // Even a height of zero yields one row, so a frame is never empty.
    EXPECT_EQ(render(window, 40, 0).rows.size(), 1u);
    // Too narrow for the hint: a blank band as the title row.
    auto narrow = render(window, 12, 30);
    EXPECT_EQ(narrow.rows[1], (bar::Bar{12, 1, 240}.blank()));
}

TEST(Window, WrappingIsByCharactersAndKeepsStyles) {
    view::Piece link{"abcdefgh", "\033[1m", "https://x", false};
    auto rows = wrap({link}, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (view::Row{{"abc", "\033[1m", "https://x", false}}));
    EXPECT_EQ(rows[2], (view::Row{{"gh", "\033[1m", "https://x", false}}));
    // The wide character needs two columns and only one is left after "ab", so it moves whole to
    // the next row, where "日x" fills exactly 3.
    auto wide = wrap({view::piece_in("ab", ""), view::piece_in("日x", "\033[2m")}, 3);
    EXPECT_EQ(wide, (std::vector<view::Row>{{view::piece_in("ab", "")},
                                            {view::piece_in("日x", "\033[2m")}}));
    // Nothing to wrap still gives one empty row.
    EXPECT_EQ(wrap({}, 5), std::vector<view::Row>(1));
    // A character wider than the row is placed anyway, without an empty row before it.
    EXPECT_EQ(wrap({view::piece_in("日", "")}, 1).size(), 1u);
}

}  // namespace
}  // namespace tui::ui::window
