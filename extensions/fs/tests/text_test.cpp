/*
 * Tests the text helpers: lists of quoted names, the error for invalid input, and the shortening
 * of long lines around a focus, which is counted in characters.
 */
#include "extensions/fs/src/text.hpp"

#include <gtest/gtest.h>

namespace {

using fs::text::shorten;

TEST(Listed, NamesItemsWithTheConjunction) {
    std::vector<std::string_view> none, one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
    EXPECT_EQ(fs::text::listed(none, "or"), "");
    EXPECT_EQ(fs::text::listed(one, "or"), "`a`");
    EXPECT_EQ(fs::text::listed(two, "or"), "`a` or `b`");
    // From three items on, a comma also stands before the conjunction; two items have none.
    EXPECT_EQ(fs::text::listed(three, "or"), "`a`, `b`, or `c`");
    std::vector<std::string> owned{"x", "y", "z"};
    EXPECT_EQ(fs::text::listed(owned, "and"), "`x`, `y`, and `z`");
}

TEST(InvalidInput, KeepsTheMessage) {
    auto error = fs::text::invalid_input("bad");
    EXPECT_EQ(error.kind(), fs::io::Kind::InvalidInput);
    EXPECT_EQ(error.message(), "bad");
}

// The digits repeat in order, so a window that is off by one character gives a different text.
std::string digits(std::size_t n) {
    std::string line;
    for (std::size_t i = 0; i < n; ++i)
        line += static_cast<char>('0' + i % 10);
    return line;
}

TEST(Shorten, CutsAroundTheFocus) {
    EXPECT_EQ(shorten(digits(2000), 0), digits(2000));
    EXPECT_EQ(shorten(digits(2001), 0), digits(2000) + "… [1 characters omitted]");

    auto line = digits(5000);
    EXPECT_EQ(shorten(line, 1499), line.substr(0, 2000) + "… [3000 characters omitted]");
    // Up to a focus of 1499 the window stays at the start of the line. From 1500 it begins 500
    // characters before the focus, here at 1000, and 5000 - 1000 - 2000 = 2000 are left after it.
    EXPECT_EQ(shorten(line, 1500), "[1000 characters omitted] …" + line.substr(1000, 2000) +
                                       "… [2000 characters omitted]");
    // 500 before the focus would be 4400, but the window is moved back to 3000 so that it still
    // shows 2000 characters.
    EXPECT_EQ(shorten(line, 4900), "[3000 characters omitted] …" + line.substr(3000));
}

TEST(Shorten, CountsCharactersNotBytes) {
    std::string line;
    for (int i = 0; i < 2500; ++i)
        line += "é";
    std::string kept;
    for (int i = 0; i < 2000; ++i)
        kept += "é";
    // Each character takes two bytes, so a limit in bytes would keep 1000 of them.
    EXPECT_EQ(shorten(line, 0), kept + "… [500 characters omitted]");
    std::string short_line;
    for (int i = 0; i < 1500; ++i)
        short_line += "日";
    EXPECT_EQ(shorten(short_line, 0), short_line) << "4500 bytes, but 1500 characters";
}

}  // namespace
