// Reading order, search text, regions and the unreadable test.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/pdf/tests/text_fixtures.hpp"

namespace pdf::text {
namespace {

using pdf::testing::drawn;
using pdf::testing::line;
using ::testing::ElementsAre;

// PDF content counts y from the bottom of the page up, while the coordinates given to line() grow
// downwards. The text goes into the string literal unescaped, so it must not hold backslashes or
// unbalanced parentheses.
std::string show(double x, double y, std::string_view text, double size = 10) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

// The lines of each item: a block's line indices, or -1 for a picture.
std::vector<std::vector<int>> order(const PageText& page) {
    // Makes the order comparable as plain numbers. The indices are those of page.lines, so for
    // drawn pages they tell when a line was drawn relative to the others.
    std::vector<std::vector<int>> out;
    for (const Item& item : page.items()) {
        if (const auto* block = std::get_if<Block>(&item)) {
            out.emplace_back(block->lines.begin(), block->lines.end());
        } else {
            out.push_back({-1});
        }
    }
    return out;
}

const char* const numbers[] = {"one", "two", "three", "four", "five"};

TEST(OrderTest, ColumnsDrawnOneAfterTheOtherReadLeftThenRightUnderASpanningTitle) {
    std::string content = show(40, 360, "A title that spans both of the columns below it", 14);
    // Both columns use the same baselines, so a line of the left one and its neighbour on the
    // right must not be merged. The title crosses the gap between the columns and stands 30 points
    // above them, which makes it a block of its own.
    for (int column = 0; column < 2; ++column) {
        for (int i = 0; i < 5; ++i)
            content += show(40 + 180 * column, 330 - 12 * i,
                            fmt::format("{} {}", column ? "right" : "left", numbers[i]));
    }
    auto page = drawn(content);
    EXPECT_EQ(page.read(false, false),
              "A title that spans both of the columns below it\n\n"
              "left one\nleft two\nleft three\nleft four\nleft five\n\n"
              "right one\nright two\nright three\nright four\nright five");
}

TEST(OrderTest, ColumnsDrawnRowByRowKeepTheContentOrderUnlessTheirLinesAreWide) {
    // The right column stands 6 points lower, so that its lines are lines of their own.
    std::string narrow, wide;
    for (int i = 0; i < 5; ++i) {
        double y = 330 - 12 * i;
        narrow += show(40, y, fmt::format("left {}", numbers[i]));
        narrow += show(220, y - 6, fmt::format("right {}", numbers[i]));
        wide += show(40, y, fmt::format("left column line {}", numbers[i]));
        wide += show(220, y - 6, fmt::format("right column line {}", numbers[i]));
    }
    // In content order each line has a line of the other column after it, with no horizontal
    // overlap, so no two of them form a block and ten blocks of one line remain.
    EXPECT_THAT(order(drawn(narrow)),
                ElementsAre(ElementsAre(0), ElementsAre(1), ElementsAre(2), ElementsAre(3),
                            ElementsAre(4), ElementsAre(5), ElementsAre(6), ElementsAre(7),
                            ElementsAre(8), ElementsAre(9)));
    // The left lines were drawn at the even places and the right ones at the odd places, so
    // splitting the columns gives these two blocks.
    EXPECT_THAT(order(drawn(wide)),
                ElementsAre(ElementsAre(0, 2, 4, 6, 8), ElementsAre(1, 3, 5, 7, 9)));
}

TEST(OrderTest, PagesOfMoreThan2000LinesKeepTheContentOrder) {
    // Lines from the bottom of the page up, one and a half sizes apart.
    auto bottom_up = [](int count) {
        // Each line moves 3 points up at size 2. Even 2001 lines end near 6010, inside the page
        // height of 6100.
        std::string content = "BT /F1 2 Tf 20 10 Td ";
        for (int i = 0; i < count; ++i)
            content += "(x) Tj 0 3 Td ";
        return drawn(content + "ET", 100, 6100);
    };
    auto arranged = bottom_up(2000);
    ASSERT_EQ(arranged.lines.size(), 2000u);
    // The line drawn last is the topmost one, so after arranging the first block starts with index
    // 1999. One line more and the page keeps index 0 in front.
    EXPECT_EQ(std::get<Block>(arranged.items().front()).lines.front(), 1999u);
    auto kept = bottom_up(2001);
    ASSERT_EQ(kept.lines.size(), 2001u);
    EXPECT_EQ(std::get<Block>(kept.items().front()).lines.front(), 0u);
}

TEST(OrderTest, VerticalTextComesAfterTheHorizontalText) {
    // The matrix turns the text by 90 degrees so that it runs upwards. It is drawn first and has
    // index 0, yet its item comes last.
    auto page = drawn("BT /F1 10 Tf 0 1 -1 0 300 100 Tm (upwards) Tj ET\n" +
                      show(40, 300, "across") + show(40, 200, "below"));
    ASSERT_EQ(page.lines.size(), 3u);
    EXPECT_FALSE(page.lines[0].horizontal());
    EXPECT_THAT(order(page), ElementsAre(ElementsAre(1), ElementsAre(2), ElementsAre(0)));
}

TEST(OrderTest, LinesUpTo1Point6SizesApartAndOverlappingFormABlock) {
    // Baselines 16 points apart at size 10 are exactly 1.6 sizes and still join; 17 points do not.
    EXPECT_THAT(order(drawn(show(40, 300, "first") + show(40, 284, "second"))),
                ElementsAre(ElementsAre(0, 1)));
    EXPECT_THAT(order(drawn(show(40, 300, "first") + show(40, 283, "second"))),
                ElementsAre(ElementsAre(0), ElementsAre(1)));
    // To the right of the block, not under it.
    PageText page{{line("first words", 40, 100), line("aside", 200, 112)}, {}, 400, 400};
    EXPECT_THAT(order(page), ElementsAre(ElementsAre(0), ElementsAre(1)));
}

TEST(OrderTest, PicturesGoBeforeTheBlockUnderThemAfterTheBlockAboveOrLast) {
    PageText page{{line("first paragraph", 40, 110), line("second paragraph", 40, 210)},
                  {
                      {40, 20, 100, 80},     // above the first block
                      {60, 140, 120, 180},   // between the two
                      {300, 160, 380, 200},  // beside the text
                      {40, 300, 100, 350},   // below the last block
                  },
                  400,
                  400};
    std::vector<std::string> items;
    for (const Item& item : page.items()) {
        if (const auto* picture = std::get_if<PageRect>(&item)) {
            items.push_back(fmt::format("picture {}", picture->y0));
        } else {
            items.push_back(page.lines[std::get<Block>(item).lines[0]].text());
        }
    }
    // The picture at 160 lies right of both paragraphs, with nothing above or below it, so it
    // comes after all the text. The one at 140 overlaps the second paragraph sideways and goes in
    // front of it.
    EXPECT_THAT(items, ElementsAre("picture 20", "first paragraph", "picture 140",
                                   "second paragraph", "picture 160", "picture 300"));
}

TEST(OrderTest, ColumnGapsNeedTheMinimumWidthAndColumnsThatReadAsSuch) {
    // A unit is a box, its place in the content order and whether its line is wide. The left boxes
    // end at 100 and the right ones start at 108, so the gap is 8 wide and is reported by its left
    // edge; a minimum of 10 rejects it.
    std::vector<Unit> units = {{{0, 0, 100, 10}, 0, false},
                               {{0, 20, 100, 30}, 1, false},
                               {{108, 0, 200, 10}, 2, false},
                               {{108, 20, 200, 30}, 3, false}};
    EXPECT_EQ(column_gap(units, 8), 100);
    EXPECT_EQ(column_gap(units, 10), std::nullopt);
    // Interleaved content order, and narrow lines on one side only.
    std::swap(units[1].line, units[2].line);
    EXPECT_EQ(column_gap(units, 8), std::nullopt);
    units[0].wide = units[1].wide = true;
    EXPECT_EQ(column_gap(units, 8), std::nullopt);
    // Wide lines can speak for columns instead, but on both sides: two of two on the left and one
    // of two on the right are enough.
    units[2].wide = true;  // half of each side
    EXPECT_EQ(column_gap(units, 8), 100);
    EXPECT_EQ(column_gap({}, 8), std::nullopt);
}

// Each comparison with NaN is false, which can break a sort or a split that relies on a consistent
// order. The result must still hold each line exactly once; sorting it leaves the order itself
// untested.
TEST(OrderTest, NanCoordinatesDoNotStopTheArrangement) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Unit> units = {{{nan, 0, 10, 10}, 0, false},
                               {{0, nan, nan, 10}, 1, true},
                               {{50, 50, 60, 60}, 2, false},
                               {{0, 0, 10, 10}, 3, false}};
    std::vector<std::size_t> out;
    arrange(units, 1, out);
    std::sort(out.begin(), out.end());
    EXPECT_THAT(out, ElementsAre(0, 1, 2, 3));
}

TEST(FlowTest, BrokenWordsJoinAcrossLinesAndTheirBoundsCoverBoth) {
    PageText page{{line("the infor-", 40, 100), line("mation\tage", 40, 112),
                   line("Jean-", 40, 124), line("Paul 2-", 40, 136), line("sided", 40, 148)},
                  {},
                  400,
                  400};
    page.lines.push_back(line("next block", 40, 300));
    Flow flow = page.flow();
    // The hyphen and the line break vanish between the two halves, while the other lines keep
    // theirs. The last line lies far below, so it is a block of its own after a blank line.
    EXPECT_EQ(flow.text, "the information\tage\nJean-\nPaul 2-\nsided\n\nnext block");
    std::size_t start = flow.text.find("information");
    auto bounds = flow.bounds(start, start + 11);
    ASSERT_TRUE(bounds);
    // The left edge comes from "mation" at 40 and the right edge from "infor", which ends at 83.
    // The top is 92, from the first baseline at 100, and the bottom 114, from the second at 112.
    EXPECT_EQ(*bounds, (PageRect{40, 92, 83, 114}));
    // No span for the left-out hyphen, and none overlaps another.
    auto hyphen = flow.bounds(start + 5, start + 5);
    EXPECT_FALSE(hyphen);
    // One span for each character that is not white space: 17 in the first joined line, then 5, 6,
    // 5 and 9.
    EXPECT_EQ(flow.spans.size(), 42u);
    // Spans follow the text in ascending order.
    for (std::size_t i = 1; i < flow.spans.size(); ++i)
        EXPECT_LE(flow.spans[i - 1].end, flow.spans[i].start);
    EXPECT_FALSE(flow.bounds(flow.text.size(), flow.text.size() + 3));
    EXPECT_EQ(PageText{}.flow().text, "");
}

TEST(FlowTest, HyphensJoinOnlyAfterALetterBeforeALowercaseLetter) {
    struct Case {
        const char* first;
        const char* second;
        const char* flow;
    };
    // The hyphen is dropped only between a letter and a lowercase letter, accented ones and U+2010
    // included. A capital, a digit on either side or nothing before the hyphen keeps both the
    // hyphen and the line break.
    for (const Case& c : std::vector<Case>{
             {"infor-", "mation", "information"},
             {"\u00E9t\u00E9-", "\u00E9t\u00E9", "\u00E9t\u00E9\u00E9t\u00E9"},
             {"infor\u2010", "mation", "information"},
             {"Jean-", "Paul", "Jean-\nPaul"},
             {"2-", "mation", "2-\nmation"},
             {"-", "mation", "-\nmation"},
             {"infor-", "3", "infor-\n3"},
         }) {
        PageText page{{line(c.first, 40, 100), line(c.second, 40, 112)}, {}, 400, 400};
        EXPECT_EQ(page.flow().text, c.flow) << c.first;
    }
}

TEST(MeasureTest, FractionsClampRoundAndKeepZeroWidths) {
    PageText page{{}, {}, 200, 100};
    struct Case {
        PageRect rect;
        Region region;
    };
    // The edges are clamped and rounded to thousandths first, and the width is their difference: a
    // third to two thirds gives 0.333 and 0.667, so 0.334 and not 0.333. In the last case 0.0005
    // and 0.0015 round up to 0.001 and 0.002.
    for (const Case& c : std::vector<Case>{
             {{-10, -5, 300, 150}, {0, 0, 1, 1}},
             {{50, 25, 50, 75}, {0.25, 0.25, 0, 0.5}},
             {{200.0 / 3, 100.0 / 3, 400.0 / 3, 200.0 / 3}, {0.333, 0.333, 0.334, 0.334}},
             {{0.1, 0.05, 0.3, 0.15}, {0.001, 0.001, 0.001, 0.001}},
         }) {
        Region r = page.fractions(c.rect);
        EXPECT_DOUBLE_EQ(r.x, c.region.x);
        EXPECT_DOUBLE_EQ(r.y, c.region.y);
        EXPECT_DOUBLE_EQ(r.width, c.region.width);
        EXPECT_DOUBLE_EQ(r.height, c.region.height);
    }
}

TEST(MeasureTest, PagesOfThirtyPercentUnknownCharactersAreUnreadable) {
    auto page = [](int unknown) {
        std::string word;
        // The unknown characters alternate between U+FFFD and the private use character U+E001, so
        // both kinds must count to reach the limit of 30 in 100.
        for (int i = 0; i < 100; ++i)
            word += i < unknown ? (i % 2 ? "\uE001" : "\uFFFD") : "a";
        return PageText{{line(word, 0, 100)}, {}, 400, 400};
    };
    EXPECT_TRUE(page(30).is_unreadable());
    EXPECT_FALSE(page(29).is_unreadable());
    // A page without text counts as readable, not as a share of 0 / 0.
    EXPECT_FALSE(PageText{}.is_unreadable());
}

TEST(MeasureTest, BodySizeIsTheSizeOfTheMiddleCharacter) {
    auto sized = [](std::string_view text, double size) { return line(text, 0, 100, size); };
    std::vector<Line> lines = {sized("aaaaaaaaaa", 20), sized("aaaaaaaaaa", 10),
                               sized("aaaaaaaaaa", 10)};
    // Of 30 characters, 20 have size 10, so the middle one does too, whatever the order of the
    // lines.
    EXPECT_EQ(PageText::body_em(lines), 10);
    lines.push_back(sized("aaaaaaaaaaa", 30));
    // Now 41 characters: 20 of size 10, 10 of size 20 and 11 of size 30. The 21st in order of size
    // is the first of size 20, although 10 is the most frequent size.
    EXPECT_EQ(PageText::body_em(lines), 20);
    // Without lines the size is 1, not 0.
    EXPECT_EQ(PageText::body_em({}), 1);
}

}  // namespace
}  // namespace pdf::text
