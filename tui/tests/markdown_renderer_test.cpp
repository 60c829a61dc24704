/*
 * Feeds Markdown to AnsiRenderer in pieces and checks the text it returns. Rows that later input
 * can no longer change come out of push, preview shows the rows still open without using them up,
 * and finish returns what is left. The central rule is that the output so far plus the preview
 * equals a rendering of the same text in one go, which render_whole supplies. Random documents
 * test that rule with cuts at arbitrary bytes, and the last test checks how control characters in
 * the text are shown.
 */
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/markdown/renderer.hpp"

namespace tui::markdown {
namespace {

std::string render_whole(const std::string& text, std::size_t width) {
    AnsiRenderer renderer(width, {}, false);
    // The result is stored first because finish has to run after push, and the operands of + have
    // no fixed order of evaluation.
    auto out = renderer.push(text);
    return out + renderer.finish();
}

TEST(MarkdownRendererTest, RowsComeOutWhenTheyAreFinal) {
    AnsiRenderer renderer(40, {}, false);
    EXPECT_EQ(renderer.push("Hello"), "");
    EXPECT_EQ(renderer.preview(), "Hello\n");
    // A finished line is not yet a final row, since the next line can still continue the
    // paragraph; the blank line pushed below settles it.
    EXPECT_EQ(renderer.push(" world\n"), "");
    EXPECT_EQ(renderer.preview(), "Hello world\n");
    EXPECT_EQ(renderer.push("\n"), "Hello world\n");
    // The blank row between two blocks is written in front of the later one, so it opens both the
    // heading here and the preview of x.
    EXPECT_EQ(renderer.push("# T\nx"), "\n\033[0;1;4;38;5;75mT\033[0m\n");
    EXPECT_EQ(renderer.preview(), "\nx\n");
    EXPECT_EQ(renderer.preview(), "\nx\n");
    EXPECT_EQ(renderer.finish(), "\nx\n");
}

TEST(MarkdownRendererTest, PreviewShowsOpenTablesAndCandidates) {
    AnsiRenderer renderer(40, {}, false);
    EXPECT_EQ(renderer.push("a | b\n"), "");
    // The line could be a table header, which only the line after it decides, so until then it is
    // previewed as plain text.
    EXPECT_EQ(renderer.preview(), "a | b\n");
    // Nothing comes out while the table is open, as a later row could still change the column
    // widths. The preview already draws the last row, though its line has not ended.
    EXPECT_EQ(renderer.push("-|-\n1 | 2"), "");
    auto preview = std::regex_replace(renderer.preview(), std::regex("\033\\[[0-9;]*m"), "");
    EXPECT_EQ(preview, "┌───┬───┐\n│ a │ b │\n├───┼───┤\n│ 1 │ 2 │\n└───┴───┘\n");
    EXPECT_EQ(renderer.finish(), renderer.preview());
}

TEST(MarkdownRendererTest, CarriageReturnsAreRemovedWherePiecesSplitThem) {
    AnsiRenderer renderer(40, {}, true);
    std::string out;
    // Joined, the pieces hold a line ending cut in two, a doubled carriage return and one at the
    // very end with no line feed. None of them may reach the output.
    for (auto piece : {"a\r", "\nb\r", "\r\n", "c\r"})
        out += renderer.push(piece);
    out += renderer.finish();
    EXPECT_EQ(out, "a\nb\nc\n");
}

// Documents built from lines that exercise every block, joined by LF or CRLF.
std::string document(std::mt19937& random) {
    // Fence lines are drawn like the others, so a code block can stay open to the end and swallow
    // what follows. The empty line is listed twice to make it more frequent.
    static const std::vector<std::string> lines = {
        "- item one",
        "  - nested *two*",
        "    - third",
        "1. first",
        "7) seventh",
        "- [x] done",
        "- [ ] open",
        "-",
        "> quoted **text**",
        "> - quoted item",
        "> > deeper",
        ">",
        "```python",
        "```",
        "~~~",
        "    indented code",
        "| a | b |",
        "|---|:-:|",
        "| 1 | 2 |",
        "a | b | c",
        "-|-|-",
        "# Heading `code`",
        "### Small #",
        "---",
        "* * *",
        "para with **bold** and `code`",
        "and a [link](https://example.com/x) and <ab:cd>",
        "日本語のテキストが長く続きます",
        "émoji 😀 and é",
        "trailing two  ",
        "backslash\\",
        "",
        "",
        "\tTabbed - x",
        "snake_case_name ~~gone~~",
        "a very long line of words that has to wrap several times at any narrow width we pick",
    };
    std::string text;
    auto count = 1 + random() % 30;
    for (std::size_t i = 0; i < count; ++i) {
        text += lines[random() % lines.size()];
        // About one line in four ends in CRLF, so both endings mix within one document.
        text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    if (random() % 3 == 0) text += lines[random() % lines.size()];  // no final line break
    return text;
}

TEST(MarkdownRendererTest, PiecesAndPreviewsNeverChangeTheRows) {
    std::mt19937 random(20240613);
    for (int n = 0; n < 200; ++n) {
        auto text = document(random);
        std::size_t width = 8 + random() % 60;
        auto whole = render_whole(text, width);

        AnsiRenderer renderer(width, {}, false);
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            // Pieces are 1 to 12 bytes long and ignore character borders, so they can split a
            // UTF-8 sequence, a marker or a CRLF pair.
            std::size_t length = std::min<std::size_t>(1 + random() % 12, text.size() - at);
            out += renderer.push(std::string_view(text).substr(at, length));
            at += length;
            if (random() % 2 == 0) {
                auto preview = renderer.preview();
                // A second preview must give the same text, which shows that the first one changed
                // nothing.
                ASSERT_EQ(preview, renderer.preview());
                // What is out so far and the preview together are the rows of the text so far.
                ASSERT_EQ(out + preview, render_whole(text.substr(0, at), width)) << text;
            }
        }
        out += renderer.finish();
        ASSERT_EQ(out, whole) << "document " << n << ":\n" << text;
    }
}

TEST(MarkdownRendererTest, ModelTextCannotReachTheTerminalRaw) {
    const std::string text =
        "look \033]52;c;cHduZWQ=\007 here\n\n- \033[6n item \xc2\x9b x\n\n> \u202e "
        "quoted\n\n```\n\033[2J\n```\n";
    // At width 120 the short lines do not wrap, so the searches below find their text within one
    // row.
    AnsiRenderer renderer(120, {}, false);
    auto out = renderer.push(text) + renderer.finish();
    // Removes the renderer's own style codes, so an escape character that remains must come from
    // the input.
    auto stripped = std::regex_replace(out, std::regex("\033\\[[0-9;]*m"), "");
    EXPECT_EQ(stripped.find('\033'), std::string::npos) << stripped;
    EXPECT_EQ(stripped.find('\007'), std::string::npos);
    // U+0080 to U+009F are encoded as C2 followed by 80 to 9F; U+009B from the input would be C2
    // 9B. The no-break space, C2 A0, lies just outside and is allowed.
    for (std::size_t i = 0; i + 1 < stripped.size(); ++i) {
        auto lead = static_cast<unsigned char>(stripped[i]),
             next = static_cast<unsigned char>(stripped[i + 1]);
        EXPECT_FALSE(lead == 0xC2 && next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
    EXPECT_EQ(stripped.find("\u202e"), std::string::npos);
    // Control characters are not dropped but written out as visible code points.
    EXPECT_NE(stripped.find("look \\u{1b}]52;c;cHduZWQ=\\u{7} here"), std::string::npos)
        << stripped;
    EXPECT_NE(stripped.find("\\u{1b}[6n item \\u{9b} x"), std::string::npos);
    EXPECT_NE(stripped.find("\\u{202e} quoted"), std::string::npos);
}

}  // namespace
}  // namespace tui::markdown
