/*
 * Checks how styled text is cut to a width or wrapped into rows, where escape sequences take no
 * cells and each result carries the cells it fills.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/terminal/clip.hpp"

namespace tui::terminal::clip {
namespace {

using Rows = std::vector<Clipped>;

TEST(ClipTest, CutsVisibleTextButKeepsLaterSequences) {
    EXPECT_EQ(clip("\033[1mbold\033[0m", 2), (Clipped{"\033[1mbo\033[0m", 2}));
    // Each of these characters takes two cells; a second would need four, so the result stops at
    // two.
    EXPECT_EQ(clip("日本語", 3), (Clipped{"日", 2}));
    EXPECT_EQ(clip("\033]8;;https://a\033\\link\033]8;;\033\\", 0),
              (Clipped{"\033]8;;https://a\033\\\033]8;;\033\\", 0}));
    EXPECT_EQ(clip("abc", 10), (Clipped{"abc", 3}));
}

TEST(ClipWrapTest, CarriesTheStyleOntoEachRow) {
    EXPECT_EQ(wrap("\033[31mabcdef", 4), (Rows{{"\033[31mabcd", 4}, {"\033[31mef", 2}}));
    // The reset stays on the row it follows, so the next row starts without a style.
    EXPECT_EQ(wrap("\033[31mab\033[0mcd", 2), (Rows{{"\033[31mab\033[0m", 2}, {"cd", 2}}));
    EXPECT_EQ(wrap("\033[1m\033[31mabc", 2),
              (Rows{{"\033[1m\033[31mab", 2}, {"\033[1m\033[31mc", 1}}));
}

TEST(ClipWrapTest, ClosesAnOpenLinkAtEachRowEndAndReopensIt) {
    std::string open = "\033]8;;https://example.com\033\\";
    std::string close = "\033]8;;\033\\";
    EXPECT_EQ(wrap(open + "abcdef" + close + "gh", 3),
              (Rows{{open + "abc" + close, 3}, {open + "def" + close, 3}, {"gh", 2}}));
    // The link is reopened exactly as written, id included, and the text's own close is not
    // doubled.
    std::string bel_open = "\033]8;id=1;https://x\a";
    EXPECT_EQ(wrap(bel_open + "abcd\033]8;;\a", 2),
              (Rows{{bel_open + "ab" + close, 2}, {bel_open + "cd\033]8;;\a", 2}}));
}

TEST(ClipWrapTest, EdgeWidths) {
    // A width of 0 acts as 1.
    EXPECT_EQ(wrap("abc", 0), (Rows{{"a", 1}, {"b", 1}, {"c", 1}}));
    EXPECT_EQ(wrap("", 5), (Rows{{"", 0}}));
    EXPECT_EQ(wrap("日本", 1), (Rows{{"日", 2}, {"本", 2}}));
}

}  // namespace
}  // namespace tui::terminal::clip
