/*
 * Checks the rows that user prompts and tool calls turn into, escape sequences included. A fixed
 * 40-column bar goes into the renderers, and the result is compared either byte for byte, where
 * the styling matters, or through `visible`, which strips the escapes, where text and columns
 * matter. The tests share just constants, so their order is free.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/src/terminal/clip.hpp"
#include "tui/src/text.hpp"
#include "tui/src/ui/transcript/tool.hpp"
#include "tui/src/ui/transcript/user.hpp"

namespace tui::ui::transcript {
namespace {

using core::Span;
using Lines = std::vector<std::string>;

// Ends bold, dim, italic, underline, reverse, strikethrough and the foreground colour. It has no
// 49, so a background under the text stays.
constexpr std::string_view soft = "\033[22;23;24;27;29;39m";
const bar::Bar bar40{40, 0};

// The visible text of a row.
std::string visible(std::string_view row) {
    std::string out;
    for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\033') {
            i += text::escape_sequence(row.substr(i)).size();
        } else {
            out += row[i++];
        }
    }
    return out;
}

TEST(User, CommandsAreRawTextAndOtherPromptsMarkdownOnTheBand) {
    auto command = user::render(bar40, "  /model **x**");
    // The band spans 38 columns with one free column on either side: two of padding, the 14 typed
    // characters with their own two leading spaces, then an erase of 22 columns that takes on the
    // background.
    EXPECT_EQ(command, (Lines{bar40.blank(), " \033[48;5;236m    /model **x**\033[22X\033[0m",
                              bar40.blank()}));
    auto bold = user::render(bar40, "a **b**");
    ASSERT_EQ(bold.size(), 3u);
    EXPECT_NE(bold[1].find("\033[0;1m\033[48;5;236mb"), std::string::npos) << bold[1];
    EXPECT_EQ(visible(bold[1]).substr(0, 6), "   a b");
    // Hard line breaks: two typed lines stay two rows.
    EXPECT_EQ(user::render(bar40, "one\ntwo").size(), 4u);
    // Empty: three band rows.
    EXPECT_EQ(user::render(bar40, "").size(), 3u);
}

TEST(User, TheBandComesBackAfterEveryFullReset) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\033[0mb", "a\033[0m\033[48;5;236mb"},
        {"a\033[mb", "a\033[m\033[48;5;236mb"},
        {"\033[0;1mx", "\033[0;1m\033[48;5;236mx"},
        {"\033[1;0mx", "\033[1;0mx"},
        {"\033[10mx", "\033[10mx"},
        {"\033]8;;u\033\\x", "\033]8;;u\033\\x"},
    };
    // The background code is expected right behind `0m`, `m` and `0;1m`, but not behind 10, which
    // merely contains a zero, nor behind a link. The width must equal that of the visible text, so
    // the added codes count for no columns.
    for (const auto& [line, expected] : cases) {
        auto out = user::on_background(line);
        EXPECT_EQ(out.text(), expected);
        EXPECT_EQ(out.width(), text::width(visible(line)));
    }
    auto code = user::render(bar40, "run `ls` now");
    auto after = code[1].find("ls");
    ASSERT_NE(after, std::string::npos);
    EXPECT_NE(code[1].find("\033[48;5;236m", after), std::string::npos);
}

TEST(Tool, RowsPutTheIconInTheMarkerColumn) {
    core::Spans view{Span(Span::Spinner{}), Span::text(" Read a.txt\nline two")};
    auto rows = tool::render(bar40, {view, std::nullopt});
    EXPECT_EQ(rows, (Lines{" · Read a.txt", "   line two"}));
    // The line feed in the failure becomes a space, and the row is cut to 35 columns behind the
    // indent of 3: the corner and its space take 2, `no such file ` 13, then 19 of the 40 x and
    // the ellipsis fill the rest.
    auto failed = tool::render(bar40, {view, std::string("no such file\n") + std::string(40, 'x')});
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[2].substr(0, 3), "   ");
    EXPECT_NE(failed[2].find(fmt::format("\033[2m└ {}\033[38;5;203mno such file x", soft)),
              std::string::npos);
    EXPECT_EQ(text::width(visible(failed[2])), 3u + 35u);
    EXPECT_NE(failed[2].find("…"), std::string::npos);
    // A name in the failure cannot turn what the line shows around.
    auto spoofed = tool::render(bar40, {view, std::string("`\u202etxt.a` does not exist")});
    EXPECT_NE(spoofed.back().find("`\\u{202e}txt.a` does not exist"), std::string::npos)
        << spoofed.back();
}

TEST(Tool, ARunningCallShowsItsTitleAndNewestRows) {
    std::string text = "title";
    for (int i = 1; i < 30; ++i)
        text += fmt::format("\nline {}", i);
    core::Spans view{Span::text(text)};
    auto rows = tool::running(bar40, view, "⠙");
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], " title");
    EXPECT_EQ(rows[1], "   line 19");
    EXPECT_EQ(rows[11], "   line 29");
    EXPECT_EQ(tool::render(bar40, {view, std::nullopt}).size(), 30u);
    EXPECT_EQ(tool::running(bar40, {Span(Span::Spinner{}), Span::text(" x")}, "⠙"), Lines{" ⠙ x"});
}

TEST(Tool, InterruptedCallsAreDimmedAndViewsIndented) {
    core::Spans view{Span(Span::Spinner{}), Span::text(" Run", core::Style{core::Color::Red})};
    EXPECT_EQ(tool::unfinished(bar40, view),
              Lines{fmt::format(" \033[2m·{}\033[2;38;5;203m Run{}", soft, soft)});
    EXPECT_EQ(tool::view(bar40, {Span::text("a\nb")}), (Lines{"   a", "   b"}));
}

TEST(Tool, DividersRuleTheContentWidthPlusTwo) {
    auto row = tool::divider(bar40, "Compacted");
    EXPECT_EQ(
        visible(row), " ── Compacted " + [] {
            std::string rule;
            for (int i = 0; i < 37 - 13; ++i)
                rule += "─";
            return rule;
        }());
    EXPECT_EQ(text::width(visible(row)), 38u);
    EXPECT_EQ(row.substr(0, 5), " \033[2m");
    // Of the 37 columns behind the first space, the leading rule with its space takes 3 and the
    // closing one 3, which leaves 31 for the label. The 50 letters are cut to that without an
    // ellipsis.
    auto cut = tool::divider(bar40, std::string(50, 'y'));
    EXPECT_EQ(text::width(visible(cut)), 38u);
    EXPECT_NE(visible(cut).find(std::string(31, 'y') + " ──"), std::string::npos);
    EXPECT_EQ(text::width(visible(tool::divider(bar::Bar{5, 0}, "abc"))), 1u + 4u);
}

}  // namespace
}  // namespace tui::ui::transcript
