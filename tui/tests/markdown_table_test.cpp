#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/markdown/block/table.hpp"

namespace tui::markdown::block::table {
namespace {

using layout::Spans;
using style::Style;

std::vector<std::string> plain(const std::vector<Spans>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& span : row)
            text += span.text;
        out.push_back(text);
    }
    return out;
}

using A = Alignment;

// A column keeps the width of its widest character, so that a wide one still fits in it.
TEST(MarkdownTableTest, ColumnsKeepTheirWidestCharacter) {
    Table table({"ab", "中", "x"}, {A::Left, A::Left, A::Left});
    table.push({"cd", "中文", "y"});
    EXPECT_EQ(plain(table.render(14)),
              (std::vector<std::string>{"┌───┬────┬───┐", "│ a │ 中 │ x │", "│ b │    │   │",
                                        "├───┼────┼───┤", "│ c │ 中 │ y │", "│ d │ 文 │   │",
                                        "└───┴────┴───┘"}));
}

TEST(MarkdownTableTest, Layouts) {
    struct Case {
        std::vector<std::string> header;
        std::vector<A> alignments;
        std::vector<std::vector<std::string>> body;
        std::size_t width;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {{"a", "b"},
         {A::Left, A::Left},
         {{"1", "2"}},
         20,
         {"┌───┬───┐", "│ a │ b │", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘"}},
        // Missing cells are empty, extra ones dropped; body rows are separated by rules.
        {{"h", "i"},
         {A::Left, A::Left},
         {{"1"}, {"2", "3", "4"}},
         20,
         {"┌───┬───┐", "│ h │ i │", "├───┼───┤", "│ 1 │   │", "├───┼───┤", "│ 2 │ 3 │",
          "└───┴───┘"}},
        // Centre puts the odd space on the right.
        {{"head", "long", "r"},
         {A::Center, A::Center, A::Right},
         {{"x", "ab", "1"}},
         40,
         {"┌──────┬──────┬───┐", "│ head │ long │ r │", "├──────┼──────┼───┤",
          "│  x   │  ab  │ 1 │", "└──────┴──────┴───┘"}},
        {{"n", "v"},
         {A::Left, A::Right},
         {{"k", "123"}},
         40,
         {"┌───┬─────┐", "│ n │   v │", "├───┼─────┤", "│ k │ 123 │", "└───┴─────┘"}},
        // Too narrow for the borders: every column is 1 wide and the rows overflow.
        {{"abc", "de"},
         {A::Left, A::Left},
         {},
         3,
         {"┌───┬───┐", "│ a │ d │", "│ b │ e │", "│ c │   │", "└───┴───┘"}},
        // The widest column shrinks first, the rightmost of equals; long cells wrap and the
        // other cells show nothing on the extra rows.
        {{"a", "b"},
         {A::Left, A::Left},
         {{"xx yy", "zz ww"}},
         14,
         {"┌──────┬─────┐", "│ a    │ b   │", "├──────┼─────┤", "│ xx   │ zz  │", "│ yy   │ ww  │",
          "└──────┴─────┘"}},
        {{"a", "b"},
         {A::Left, A::Left},
         {{"xx yy", "z"}},
         12,
         {"┌──────┬───┐", "│ a    │ b │", "├──────┼───┤", "│ xx   │ z │", "│ yy   │   │",
          "└──────┴───┘"}},
    };
    for (const auto& c : cases) {
        Table table(c.header, c.alignments);
        for (const auto& row : c.body)
            table.push(row);
        EXPECT_EQ(plain(table.render(c.width)), c.rows) << c.header[0] << " @" << c.width;
    }
}

TEST(MarkdownTableTest, HeaderCellsAreBoldAndCodeKeepsItsColour) {
    Table table({"**x**", "`c`"}, {A::Left, A::Left});
    table.push({"`d`", "e"});
    auto rows = table.render(40);
    const Style border = Style::coloured(240);
    EXPECT_EQ(rows[0], (Spans{{"┌───┬───┐", border}}));
    EXPECT_EQ(rows[1], (Spans{{"│", border},
                              {" ", {}},
                              {"x", {.bold = true}},
                              {" ", {}},
                              {"│", border},
                              {" ", {}},
                              {"c", {.bold = true, .colour = 180}},
                              {" ", {}},
                              {"│", border}}));
    EXPECT_EQ(rows[3][2], (layout::Span{"d", Style::coloured(180)}));
}

}  // namespace
}  // namespace tui::markdown::block::table
