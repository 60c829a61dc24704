#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace {

using core::text::ControlEscaper;
using core::text::escape_controls;

TEST(EscapeControls, WritesControlsAndBidiMarksVisibly) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain \"quoted\" \\ text", "plain \"quoted\" \\ text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"\x1b]52;c;cHduZWQ=\x07", "\\u{1b}]52;c;cHduZWQ=\\u{7}"},
        {"\x1b[2J", "\\u{1b}[2J"},
        {"a\r\nb", "a\\r\nb"},
        {std::string_view("\0\x7f", 2), "\\u{0}\\u{7f}"},
        {"\xc2\x9b"
         "6n",
         "\\u{9b}6n"},  // C1 as UTF-8
        {"\u202eevil\u2066\u2069\u061c\u200e\u200f",
         "\\u{202e}evil\\u{2066}\\u{2069}\\u{61c}\\u{200e}\\u{200f}"},
        {"日本 ✓ \U0001F600 \u00a0", "日本 ✓ \U0001F600 \u00a0"},
        {"\x9b"
         "6n",
         "\uFFFD6n"},                            // a lone C1 byte is not UTF-8
        {"x\xe2\x80", "x\uFFFD"},                // a cut sequence, one replacement
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(EscapeControls, OneLineTextEscapesLineFeedsToo) {
    EXPECT_EQ(core::text::escape_line("evil\x1b[2J\r\nline\tx"), "evil\\u{1b}[2J\\r\\nline\tx");
}

TEST(RefuseNul, NamesTheTextWithItsNulShown) {
    using core::text::refuse_nul;
    EXPECT_EQ(refuse_nul("path", std::string_view("victim.txt\0.bak", 15)),
              "path `victim.txt\\u{0}.bak` contains a NUL byte");
    EXPECT_EQ(refuse_nul("command", std::string_view("\0", 1)),
              "command `\\u{0}` contains a NUL byte");
    EXPECT_EQ(refuse_nul("path", "plain \x1b name"), std::nullopt);
    EXPECT_EQ(refuse_nul("path", ""), std::nullopt);
}

TEST(EscapeControls, PiecesGiveTheSameTextAsTheWhole) {
    std::string text = "a\x1b[31m日本\xf0\x9f\x98\x80\u202e\r\nb\xc2\x9b\xe2\x80";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ControlEscaper escaper;
        std::string out = escaper.feed(std::string_view(text).substr(0, cut));
        out += escaper.feed(std::string_view(text).substr(cut));
        out += escaper.finish();
        EXPECT_EQ(out, escape_controls(text)) << cut;
    }
    ControlEscaper bytewise;
    std::string out;
    for (char c : text)
        out += bytewise.feed(std::string_view(&c, 1));
    out += bytewise.finish();
    EXPECT_EQ(out, escape_controls(text));
}

}  // namespace
