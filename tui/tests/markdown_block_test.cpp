#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/markdown/block/document.hpp"
#include "tui/src/markdown/block/syntax.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::block {
namespace {

std::vector<std::string> render(const std::vector<std::string>& lines, std::size_t width = 40,
                                bool hard_breaks = false, style::Style style = {}) {
    Document document(width, style, hard_breaks);
    for (const auto& line : lines)
        document.line(line);
    document.finish();
    return document.take();
}

std::string strip(const std::string& row) {
    static const std::regex sgr("\033\\[[0-9;]*m");
    return std::regex_replace(row, sgr, "");
}

std::vector<std::string> plain(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(strip(row));
    return out;
}

const std::string blue = "\033[0;38;5;75m";
const std::string reset = "\033[0m";
const std::string bar = "\033[0;38;5;244m";

struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> rows;
    std::size_t width = 40;
};

void check(const std::vector<Case>& cases, bool hard_breaks = false) {
    for (const auto& c : cases) {
        std::string input;
        for (const auto& line : c.lines)
            input += "'" + line + "' ";
        EXPECT_EQ(plain(render(c.lines, c.width, hard_breaks)), c.rows) << input;
    }
}

TEST(MarkdownBlockTest, Lists) {
    check({
        {{"- a", "- b"}, {"• a", "• b"}},
        {{"- a", "", "- b"}, {"• a", "", "• b"}},
        {{"para", "- item"}, {"para", "", "• item"}},
        {{"- a", "  - b", "    - c", "      - d"}, {"• a", "  ◦ b", "    ▪ c", "      • d"}},
        {{"3. x", "7. y"}, {"3. x", "7. y"}},
        {{"1) z"}, {"1. z"}},
        {{"- [x] done", "- [ ] open"}, {"• [✓] done", "• [ ] open"}},
        {{"- [ ]"}, {"• [ ]"}},
        {{"-", "", "text"}, {"• ", "", "text"}},
        {{"- - x"}, {"• - x"}},
        {{"* * *"}, {"────────────────────────────────────────"}},
        {{"- - -"}, {"──────────"}, 10},
        {{"- > q"}, {"• > q"}},
        {{"- a", "  > q"}, {"• a", "", "│ q"}},
        {{"- a", "  b"}, {"• a b"}},
        {{"- a", "b"}, {"• a b"}},
        {{"- a", "", "b"}, {"• a", "", "b"}},
        {{"- a", "", "  b"}, {"• a", "", "  b"}},
        {{"1. a", "   - b"}, {"1. a", "   ◦ b"}},
        {{"- a", "\t- x"}, {"• a", "  ◦ x"}},
        {{"      - deep"}, {"• deep"}},
        {{"- # Head", "- ```", "  code", "  ```"}, {"• Head", "•   code"}},
        {{"- one two three"}, {"• one", "  two", "  three"}, 8},
    });
}

TEST(MarkdownBlockTest, Quotes) {
    check({
        {{"> a", "b"}, {"│ a b"}},
        {{"> a", "- b"}, {"│ a", "", "• b"}},
        {{"> a", ">", "> b"}, {"│ a", "│", "│ b"}},
        {{"> - a", "> - b"}, {"│ • a", "│ • b"}},
        {{"> - a", "> - b", "c"}, {"│ • a", "│ • b c"}},
        {{"> - a", "", "c"}, {"│ • a", "", "c"}},
        {{"> > deep", "> out"}, {"│ │ deep out"}},
        {{"> > deep", "> - out"}, {"│ │ deep", "│", "│ • out"}},
        {{">a"}, {"│ a"}},
        {{"    > a"}, {"> a"}},
        {{"> a", "", "b"}, {"│ a", "", "b"}},
    });
}

TEST(MarkdownBlockTest, FencesAndCode) {
    check({
        {{"```rust", "let x = 1;", "```", "after"}, {"rust", "  let x = 1;", "", "after"}},
        {{"~~~", "```", "~~~~"}, {"  ```"}},
        {{"```", "~~~", "````"}, {"  ~~~"}},
        {{"```", "a", "", "b"}, {"  a", "", "  b"}},
        {{"```", "abcdefghij"}, {"  abcd", "  efgh", "  ij"}, 6},
        {{"```", "日本語"}, {"  日", "  本", "  語"}, 4},
        {{"```", "日本語"}, {"日", "本", "語"}, 3},
        {{"- x", "  ```", "  in", "code", "  ```", "after"},
         {"• x", "", "    in", "    code", "", "after"}},
        {{"> ```", "> a", "b"}, {"│   a", "", "b"}},
        {{"``` a`b"}, {"``` a`b"}},
        {{"   ```", "      x", "   ```"}, {"     x"}},
    });
}

// Rows keep to narrow widths where quotes and items nest deeper than the row can show, and where
// a code block's language or indent would not fit; the content stays.
TEST(MarkdownBlockTest, RowsKeepToNarrowWidths) {
    struct Narrow {
        std::vector<std::string> lines;
        std::size_t width;
        std::string content;  // shown in some row
    };
    std::vector<Narrow> cases = {
        {{">>>>>>>>>> deep"}, 4, "d"},
        {{"> > > > > > > a", "", "> > > > > > > b"}, 5, "b"},
        {{"- - - - - - - - item"}, 4, "i"},
        {{"1. 2. 3. 4. 5. x"}, 6, "x"},
        {{"``` " + std::string(50, 'l'), "x", "```"}, 10, "x"},
        {{"```", "abc"}, 2, "a"},
        {{"```", "日本"}, 3, "日"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        auto rows = plain(render(c.lines, c.width));
        bool shown = false;
        for (const auto& row : rows) {
            EXPECT_LE(text::width(row), c.width) << row;
            shown = shown || row.find(c.content) != std::string::npos;
        }
        EXPECT_TRUE(shown);
    }
}

TEST(MarkdownBlockTest, HeadingsRulesAndParagraphs) {
    check({
        {{"# Title", "text"}, {"Title", "", "text"}},
        {{"## Title ##"}, {"Title"}},
        {{"### Item#"}, {"Item#"}},
        {{"# ###"}, {""}},
        {{"#Title"}, {"#Title"}},
        {{"####### x"}, {"####### x"}},
        {{"Title", "---"}, {"Title", "", "──────────"}, 10},
        {{"    code"}, {"code"}},
        {{"a\\", "b"}, {"a", "b"}},
        {{"a  ", "b"}, {"a", "b"}},
        {{"a ", "b"}, {"a b"}},
        {{"a", "b"}, {"a b"}},
        {{"a", "", "", "b"}, {"a", "", "b"}},
        {{"", "", "a"}, {"a"}},
        {{"aaa bbb ccc"}, {"aaa", "bbb", "ccc"}, 5},
    });
    check({{{"a", "b"}, {"a", "b"}}, {{"a", "", "b"}, {"a", "", "b"}}}, true);
}

TEST(MarkdownBlockTest, Tables) {
    check({
        {{"a | b", "--|--", "1 | 2"},
         {"┌───┬───┐", "│ a │ b │", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘"},
         20},
        {{"| a | b |", "|---|:-:|", "| 1 | 2 |"},
         {"┌───┬───┐", "│ a │ b │", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘"}},
        {{"| a | b |", "|---|"}, {"| a | b | |---|"}},
        {{"text", "a | b", "--|--"}, {"text a | b --|--"}},
        {{"a | b", "x"}, {"a | b x"}},
        {{"a | b"}, {"a | b"}},
        {{"a | b", "-|-", "1|2", "after"},
         {"┌───┬───┐", "│ a │ b │", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘", "", "after"},
         20},
        {{"a | b", "-|-", "", "c"}, {"┌───┬───┐", "│ a │ b │", "└───┴───┘", "", "c"}, 20},
        {{"- a | b", "  -|-"}, {"• ┌───┬───┐", "  │ a │ b │", "  └───┴───┘"}, 20},
    });
}

TEST(MarkdownBlockTest, ExactBytes) {
    EXPECT_EQ(
        render({"- [x] done"}),
        (std::vector<std::string>{blue + "•" + reset + " [\033[0;38;5;114m✓" + reset + "] done"}));
    EXPECT_EQ(render({"> a", ">", "> b"}),
              (std::vector<std::string>{bar + "│ " + reset + "a", bar + "│" + reset,
                                        bar + "│ " + reset + "b"}));
    EXPECT_EQ(render({"# T `c`"}), (std::vector<std::string>{"\033[0;1;4;38;5;75mT c" + reset}));
    EXPECT_EQ(render({"### T `c`"}),
              (std::vector<std::string>{"\033[0;1mT \033[0;1;38;5;180mc" + reset}));
    EXPECT_EQ(render({"```rust", "x"}),
              (std::vector<std::string>{"\033[0;2mrust" + reset, "\033[0;38;5;180m  x" + reset}));
    EXPECT_EQ(render({"```", ""}), (std::vector<std::string>{""}));
    EXPECT_EQ(render({"***"}, 3), (std::vector<std::string>{"\033[0;38;5;240m───" + reset}));
    // The base style reaches every span, separator rows included.
    EXPECT_EQ(render({"> a", "", "> b"}, 40, false, {.dim = true, .italic = true}),
              (std::vector<std::string>{"\033[0;2;3;38;5;244m│ \033[0;2;3ma" + reset,
                                        "\033[0;2;3;38;5;244m│" + reset,
                                        "\033[0;2;3;38;5;244m│ \033[0;2;3mb" + reset}));
}

TEST(MarkdownBlockTest, ControlCharactersAreShownEscaped) {
    auto rows = render({"a\033]52;c;cHduZWQ=\007 \033[6n \xc2\x9b x\u202e", "```", "\033[2J"}, 80);
    EXPECT_EQ(plain(rows), (std::vector<std::string>{
                               "a\\u{1b}]52;c;cHduZWQ=\\u{7} \\u{1b}[6n \\u{9b} x\\u{202e}", "",
                               "  \\u{1b}[2J"}));
}

TEST(MarkdownSyntaxTest, Recognisers) {
    using namespace syntax;
    EXPECT_EQ(quote(" > > a").count, 2u);
    EXPECT_EQ(quote(" > > a").rest, "a");
    EXPECT_EQ(quote("> > a", 1).rest, "> a");
    EXPECT_EQ(quote("    > a").count, 0u);
    EXPECT_TRUE(thematic_break("_ _ _  "));
    EXPECT_FALSE(thematic_break("--"));
    EXPECT_FALSE(thematic_break("-*-"));
    auto f = fence("  ~~~~ py  extra");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->language, "py");
    EXPECT_EQ(f->length, 4u);
    EXPECT_EQ(f->marker, '~');
    EXPECT_FALSE(fence("``"));
    EXPECT_FALSE(fence("    ```"));
    EXPECT_EQ(heading("## a #")->content, "a");
    EXPECT_EQ(heading("#")->content, "");
    EXPECT_FALSE(heading("#a"));
    auto m = list_marker("12) [X] x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->number, 12u);
    EXPECT_EQ(m->offset, 4u);
    EXPECT_EQ(m->task, TaskBox::Done);
    EXPECT_EQ(m->content, "x");
    EXPECT_EQ(list_marker("-      x")->offset, 2u);
    EXPECT_EQ(list_marker("-")->offset, 2u);
    EXPECT_FALSE(list_marker("1234567890. x"));
    EXPECT_FALSE(list_marker("-x"));
    EXPECT_EQ(table_row("| a \\| b | c\\d |"), (std::vector<std::string>{"a | b", "c\\d"}));
    EXPECT_EQ(table_row("a | b\\|"), (std::vector<std::string>{"a", "b|"}));
    EXPECT_EQ(table_row("|"), (std::vector<std::string>{""}));
    EXPECT_EQ(table_row("||"), (std::vector<std::string>{""}));
    EXPECT_FALSE(table_row("abc"));
    EXPECT_EQ(delimiter(":-:"), Alignment::Center);
    EXPECT_EQ(delimiter("--:"), Alignment::Right);
    EXPECT_EQ(delimiter(":--"), Alignment::Left);
    EXPECT_FALSE(delimiter(":"));
    EXPECT_FALSE(delimiter("-a-"));
    EXPECT_TRUE(starts_block("      1. x"));
    EXPECT_FALSE(starts_block("> x"));
}

}  // namespace
}  // namespace tui::markdown::block
