/*
 * Checks the layout layer from the bottom up: the escape codes of a style, the joining and merging
 * of spans, their encoding as terminal text, and the wrapping of spans into rows. Wrapping is
 * tested through the function wrap and through a Wrapper that is fed in steps. Where only the text
 * of the rows matters, plain_rows drops the styles before the comparison.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/markdown/inline/inline.hpp"
#include "tui/src/markdown/layout.hpp"

namespace tui::markdown::layout {
namespace {

std::vector<std::string> plain_rows(const std::vector<Spans>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& span : row)
            text += span.text;
        out.push_back(text);
    }
    return out;
}

TEST(MarkdownStyleTest, SgrListsTheCodesInOrderAfterAReset) {
    // Every code sequence starts with 0, a reset, so a style never depends on the one written
    // before it.
    EXPECT_EQ(Style{}.sgr(), "\033[0m");
    EXPECT_EQ((Style{.bold = true, .colour = 75}).sgr(), "\033[0;1;38;5;75m");
    EXPECT_EQ((Style{.bold = true,
                     .dim = true,
                     .italic = true,
                     .underline = true,
                     .strikethrough = true,
                     .colour = 0})
                  .sgr(),
              "\033[0;1;2;3;4;9;38;5;0m");
    // Colour 0 is a real colour and must differ from having no colour.
    EXPECT_NE(Style{}, Style::coloured(0));
}

TEST(MarkdownLayoutTest, PushJoinsEqualStylesAndSkipsEmptyText) {
    Spans spans;
    push(spans, "a", {});
    // The empty bold text must leave no trace, or it would keep a and b from joining.
    push(spans, "", {.bold = true});
    push(spans, "b", {});
    push(spans, "c", {.bold = true});
    EXPECT_EQ(spans, (Spans{{"ab", {}}, {"c", {.bold = true}}}));
    // Width counts terminal columns: two wide characters take 4 and the x takes 1.
    EXPECT_EQ(width(Spans{{"日本", {}}, {"x", {}}}), 5u);
}

TEST(MarkdownLayoutTest, MergingAddsFlagsAndPrefersTheBaseColour) {
    auto spans = styled({{"x", {.italic = true, .colour = 180}}}, {.bold = true, .colour = 75});
    EXPECT_EQ(spans, (Spans{{"x", {.bold = true, .italic = true, .colour = 75}}}));
    // Without a colour in the base style, the span keeps its own 180.
    EXPECT_EQ(styled({{"x", Style::coloured(180)}}, {.bold = true}),
              (Spans{{"x", {.bold = true, .colour = 180}}}));
}

TEST(MarkdownLayoutTest, EncodeWritesSgrOnlyWhereTheStyleChanges) {
    EXPECT_EQ(encode({{"x", {}}}), "x");
    EXPECT_EQ(encode({{"x", {.bold = true}}}), "\033[0;1mx\033[0m");
    // The change to plain text already writes the reset, so none follows at the end.
    EXPECT_EQ(encode({{"a", {.bold = true}}, {"b", {}}}), "\033[0;1ma\033[0mb");
    EXPECT_EQ(encode({{"", {.bold = true}}, {"b", {}}}), "b");
    EXPECT_EQ(encode({}), "");
}

TEST(MarkdownLayoutTest, WrapCases) {
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> rows;
    };
    // The space at a row break is dropped. A word wider than the row starts on a new row and is
    // then cut, so cdefgh at width 4 gives cdef and gh. Blank text still gives one empty row, and
    // at width 0 a row still takes one character.
    const std::vector<Case> cases = {
        {"aaa bbb", 7, {"aaa bbb"}},
        {"aaa bbb", 6, {"aaa", "bbb"}},
        {"aaaaaaaaaa", 4, {"aaaa", "aaaa", "aa"}},
        {"  a  ", 10, {"a"}},
        {"", 10, {""}},
        {"   \u3000 ", 10, {""}},
        {"ab cdefgh", 4, {"ab", "cdef", "gh"}},
        // A wide character that does not fit the last column moves on.
        {"abc日", 4, {"abc", "日"}},
        {"x 日日日", 3, {"x", "日", "日", "日"}},
        {"a", 0, {"a"}},
        {"a\u00a0b", 10, {"a b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_rows(wrap({{c.text, {}}}, c.width)), c.rows) << c.text << " @" << c.width;
    EXPECT_EQ(wrap({}, 5), std::vector<Spans>{Spans{}});
}

TEST(MarkdownLayoutTest, APendingSpaceKeepsTheStyleOfItsWhitespace) {
    auto rows = wrap(inlines::parse("**a** b"), 20);
    EXPECT_EQ(rows, (std::vector<Spans>{{{"a", {.bold = true}}, {" b", {}}}}));
    // The space has a style of its own here and must take neither that of a nor that of b.
    rows = wrap({{"a", {}}, {" ", {.italic = true}}, {"b", {}}}, 20);
    EXPECT_EQ(rows, (std::vector<Spans>{{{"a", {}}, {" ", {.italic = true}}, {"b", {}}}}));
}

TEST(MarkdownLayoutTest, BreaksOfTheWrapper) {
    Wrapper wrapper(20);
    wrapper.push({{"a", {}}});
    wrapper.soft_break();
    wrapper.push({{"b", {}}});
    wrapper.hard_break();
    // The first hard break ends the row "a b"; the second ends a row with nothing on it, which
    // gives the empty row.
    wrapper.hard_break();
    wrapper.push({{"c", {}}});
    // Only ended rows are handed over, and they leave the wrapper; c stays behind until finish,
    // whose second call adds no further row.
    EXPECT_EQ(plain_rows(wrapper.take()), (std::vector<std::string>{"a b", ""}));
    wrapper.finish();
    wrapper.finish();
    EXPECT_EQ(plain_rows(wrapper.take()), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace tui::markdown::layout
