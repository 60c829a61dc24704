// Page text written as Markdown with region markers, and as layout text.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/pdf/src/text/rows.hpp"
#include "extensions/pdf/tests/text_fixtures.hpp"

namespace pdf::text {
namespace {

using pdf::testing::line;

// One block of the given lines, each 14 points below the one before.
struct Page {
    // Lines, pictures, width and height, so a coordinate of 40 is a fraction of 0.1.
    PageText text{{}, {}, 400, 400};

    // The vertical place comes from the number of lines already on the page, not from the position
    // in this block, so a second call would go on below the first: baselines 100, 114, 128.
    Block add(const std::vector<std::string>& texts, double size = 10) {
        Block block;
        for (const auto& t : texts) {
            // Taken before the push, the size is the index the new line is about to get.
            block.lines.push_back(text.lines.size());
            text.lines.push_back(line(t, 40, 100 + 14 * double(text.lines.size()), size));
        }
        return block;
    }
};

// The 10 passed on stays fixed while the size of the text varies, so heading levels follow the
// ratio of the two: 12 is 1.2 times, 14 is 1.4 times and 18 is 1.8 times.
std::string markdown(const std::vector<std::string>& texts, double size = 10) {
    Page page;
    Block block = page.add(texts, size);
    return page.text.markdown(block, 10);
}

TEST(MarkdownTest, LargeShortBlocksWithLettersAreHeadingsByTheirSize) {
    EXPECT_EQ(markdown({"Introduction"}, 11.9), "Introduction");
    EXPECT_EQ(markdown({"Introduction"}, 12), "### Introduction");
    EXPECT_EQ(markdown({"Introduction"}, 14), "## Introduction");
    EXPECT_EQ(markdown({"Introduction"}, 18), "# Introduction");
    // A Markdown heading is a single line, so the line break, the tab and the double space each
    // become one space.
    EXPECT_EQ(markdown({"Two\tline", "heading  text"}, 14), "## Two line heading text");
    EXPECT_EQ(markdown({"\u00C9t\u00E9"}, 12), "### \u00C9t\u00E9");
    // Four lines are too many for a heading, and as plain text they keep their line breaks.
    EXPECT_EQ(markdown({"one", "two", "three", "four"}, 14), "one\ntwo\nthree\nfour");
    EXPECT_EQ(markdown({"1234 5678"}, 14), "1234 5678");
    // The limit is 200 characters inclusive: 201 stay plain, and 200 still get the heading mark.
    std::string long_text(201, 'a');
    EXPECT_EQ(markdown({long_text}, 14), long_text);
    EXPECT_EQ(markdown({std::string(200, 'a')}, 14), "## " + std::string(200, 'a'));
}

TEST(MarkdownTest, ListsEscapesAndContinuations) {
    struct Case {
        std::vector<std::string> lines;
        const char* markdown;
    };
    // A bullet counts only with a space or tab and some text after it, so a lone bullet and "-5
    // degrees" stay as they are. Continuation lines are indented by the width of the written
    // marker: two columns for "- ", four for "12. ", three for "3) ". A plain line that starts
    // with #, > or + gets a backslash so that Markdown does not read it as syntax, but a
    // continuation line inside an item does not.
    for (const Case& c : std::vector<Case>{
             {{"\u2022 First point", "goes on"}, "- First point\n  goes on"},
             {{"\u25AA\tSquare"}, "- Square"},
             {{"\u2022"}, "\u2022"},
             {{"\u2022", "after"}, "\u2022\nafter"},
             {{"\u2013\titem"}, "- item"},
             {{"* star", "- dash", "\u00B7 dot", "\u2014 em"}, "- star\n- dash\n- dot\n- em"},
             {{"-5 degrees"}, "-5 degrees"},
             {{"12. Step", "more of it", "3) next", "on"},
              "12. Step\n    more of it\n3) next\n   on"},
             {{"2024. Year"}, "2024. Year"},
             {{"12."}, "12."},
             {{"# not a heading", "> quote", "+ plus", "plain"},
              "\\# not a heading\n\\> quote\n\\+ plus\nplain"},
             {{"- item", "# inside"}, "- item\n  # inside"},
         }) {
        EXPECT_EQ(markdown(c.lines), c.markdown) << c.lines[0];
    }
}

TEST(MarkdownTest, ReadWritesBlocksWithTheirMarkersAndPicturesAsMarkers) {
    PageText page{
        {line("Title", 40, 40, 20), line("body text here", 40, 200), line("more body", 40, 212)},
        {{0, 0, 400, 200}},
        400,
        400};
    // The first flag turns on the Markdown form and the second the markers of text blocks; picture
    // markers are written in either case.
    EXPECT_EQ(page.read(false, false),
              "[Picture x=0 y=0 width=1 height=0.5]\n\nTitle\n\nbody text here\nmore body");
    EXPECT_EQ(page.read(true, false),
              "[Picture x=0 y=0 width=1 height=0.5]\n\n# Title\n\nbody text here\nmore body");
    // The title has size 20 and baseline 40, and its box runs from 0.8 of the size above the
    // baseline to 0.2 below it: 24 to 44, which is y 0.06 and height 0.05 of 400 points. Five
    // characters of half a size each make 50 points, the width of 0.125.
    EXPECT_EQ(page.read(true, true),
              "[Picture x=0 y=0 width=1 height=0.5]\n\n"
              "[Text x=0.1 y=0.06 width=0.125 height=0.05]\n# Title\n\n"
              "[Text x=0.1 y=0.48 width=0.165 height=0.055]\nbody text here\nmore body");
    EXPECT_EQ(PageText{}.read(true, true), "");
}

TEST(MarkdownTest, MarkersWriteTheShortestNumbersAndAtLeastAThousandth) {
    PageText page{{}, {{100, 50, 300, 50}, {0, 0, 400, 400}}, 400, 400};
    EXPECT_EQ(page.marker("Text", {40, 80, 360, 100}), "[Text x=0.1 y=0.2 width=0.8 height=0.05]");
    // Top and bottom are both 50, but the height is written as 0.001 and not as 0.
    // PageText::fractions, in contrast, keeps a zero extent.
    EXPECT_EQ(page.marker("Picture", {100, 50, 300, 50}),
              "[Picture x=0.25 y=0.125 width=0.5 height=0.001]");
    EXPECT_EQ(page.markers(),
              "[Picture x=0.25 y=0.125 width=0.5 height=0.001]\n[Picture x=0 y=0 width=1 "
              "height=1]");
    EXPECT_EQ(PageText{}.markers(), "");
}

TEST(MarkdownTest, LinesBecomeRowsOfPlainSpans) {
    // The blank line becomes an empty row, so row numbers stay equal to line numbers, and the
    // heading mark stays in the text as it is.
    auto rows = text_rows("# Title\n\nbody");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (core::Spans{core::Span::text("# Title")}));
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2], (core::Spans{core::Span::text("body")}));
    EXPECT_TRUE(text_rows("").empty());
}

std::string layout(std::vector<Line> lines, std::vector<PageRect> pictures = {}) {
    return PageText{std::move(lines), std::move(pictures), 400, 400}.layout();
}

TEST(LayoutTest, WordsStandAtTheColumnsOfTheirPlaces) {
    // Five points a character: "Value" at 100 points from the margin is column 20.
    EXPECT_EQ(layout({line("Name", 40, 100), line("Value", 140, 100), line("Jo", 40, 114),
                      line("42", 140, 114)}),
              "Name                Value\nJo                  42");
    // Close words get one space; a cell whose text runs past the next one's column two.
    EXPECT_EQ(layout({line("Name", 40, 100), line("Value", 70, 100)}), "Name Value");
    // Here the gap is 20 points, so the column counts: (100 - 40) / 5 = 12, four spaces after the
    // eight letters.
    EXPECT_EQ(layout({line("Namelong", 40, 100), line("Value", 100, 100)}), "Namelong    Value");
    // At size 4 the ten letters take only 20 points, so "b" belongs at column 6, which is already
    // written over; two spaces keep the cells apart.
    EXPECT_EQ(layout({line("aaaaaaaaaa", 40, 100, 4), line("b", 70, 100, 4),
                      line("wide words here", 40, 200)}),
              "aaaaaaaaaa  b\n\nwide words here");
    EXPECT_EQ(layout({line("a", 40, 100), line("b", 46, 100)}), "ab");
    EXPECT_EQ(layout({line("a", 40, 100), line("b", 55, 100)}), "a b");
    // Column 600 is cut to 500, which bounds the padding that a far-off coordinate can cause.
    EXPECT_EQ(layout({line("a", 40, 100), line("far", 40 + 5 * 600, 114)}),
              "a\n" + std::string(500, ' ') + "far");
    // The margin is the leftmost line of the whole page, not of the first row.
    EXPECT_EQ(layout({line("in", 60, 100), line("margin", 40, 114)}), "    in\nmargin");
}

TEST(LayoutTest, RowsGoTopDownWithBlankLinesAndPicturesBetween) {
    // Baselines 5 points apart, half the size, still share a row; with 6 points the higher one
    // gets a row of its own.
    EXPECT_EQ(layout({line("x", 40, 100), line("2", 45, 95)}), "x2");
    EXPECT_EQ(layout({line("x", 40, 100), line("2", 45, 94)}), " 2\nx");
    EXPECT_EQ(layout({line("below", 40, 200), line("above", 40, 100)}), "above\n\nbelow");
    // Up to 1.6 sizes between baselines, here 16 points, the rows follow directly; 17 points add a
    // blank line.
    EXPECT_EQ(layout({line("one", 40, 100), line("two", 40, 116)}), "one\ntwo");
    EXPECT_EQ(layout({line("one", 40, 100), line("two", 40, 117)}), "one\n\ntwo");
    // The 100 points between the rows would give a blank line, but the picture's marker takes its
    // place.
    EXPECT_EQ(layout({line("one", 40, 100), line("two", 40, 200)}, {{40, 150, 100, 180}}),
              "one\n[Picture x=0.1 y=0.375 width=0.15 height=0.075]\ntwo");
    EXPECT_EQ(layout({line("one", 40, 100)}, {{40, 10, 100, 20}, {40, 300, 100, 380}}),
              "[Picture x=0.1 y=0.025 width=0.15 height=0.025]\none\n"
              "[Picture x=0.1 y=0.75 width=0.15 height=0.2]");
    EXPECT_EQ(layout({}), "");
}

}  // namespace
}  // namespace pdf::text
