/*
 * Checks how commands, output lines and exit results are turned into styled spans. The tables pair
 * an input with its expected text, and `styled` makes span styles visible as plain markers so that
 * whole commands can be compared as strings.
 */
#include "extensions/terminal/display.hpp"

#include <gtest/gtest.h>

namespace terminal::display {
namespace {

// Bold wins over dim, and dim over green, so a span gets one kind of marker. `std::get` throws on
// a span that is not text, which fails the test.
std::string styled(const core::Spans& spans) {
    std::string text;
    for (const auto& span : spans) {
        const auto& t = std::get<core::Span::Text>(span.kind);
        auto style = t.style;
        if (style.bold)
            text += "*" + t.text + "*";
        else if (style.dim)
            text += "_" + t.text + "_";
        else if (style.color == core::Color::Green)
            text += "<" + t.text + ">";
        else
            text += t.text;
    }
    return text;
}

TEST(TerminalCommand, HighlightsCommandsOptionsAndQuotedParts) {
    // Leading assignments stay plain and the word after them is the command; `&&`, `|` and `;`
    // each begin a new one. A lone `-` is not an option, and an unclosed quote runs to the end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cd src && FOO=1 make -j4 2>&1 | tee log",
         "*cd* src && FOO=1 *make* _-j4_ 2>&1 | *tee* log"},
        {"  ls\n", "*ls*"},
        {"   ", ""},
        {"echo \"a b\"c", "*echo* <\"a b\">c"},
        {"VAR=1 OTHER=2 cmd --flag", "VAR=1 OTHER=2 *cmd* _--flag_"},
        {"cat - &>f", "*cat* - &>f"},
        {"a;b", "*a*;*b*"},
        {"echo 'x", "*echo* <'x>"},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(styled(command::command(command)), expected) << command;
}

TEST(TerminalLine, RemovesEscapesTabsAndControls) {
    // Literals are split after some hex escapes because C++ would otherwise take a following `a`,
    // `c`, `d` or `3` as another hex digit. A lone 0x9b byte is invalid UTF-8, so it is replaced
    // rather than read as the start of an escape sequence.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b]0;title\x07"
         "after",
         "after"},
        {"before\x1b]0;never ends", "before"},
        {"a\tb", "a    b"},
        {"a\rb\x01"
         "c\xc2\x85"
         "d",
         "abcd"},
        // Bidirectional controls and separators stand escaped, as in answer text.
        {"ls \u202eexe.txt\u2066\u2069\u061c", "ls \\u{202e}exe.txt\\u{2066}\\u{2069}\\u{61c}"},
        {"a\u2028b\u2029c\u202a\u202d", "a\\u{2028}b\\u{2029}c\\u{202a}\\u{202d}"},
        {"\x9b"
         "31m",
         "\ufffd31m"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(clean(input), expected) << input;
    // The `true` marks the line as coming from stderr, which is what makes it red.
    auto spans = line({"x", true});
    EXPECT_EQ(std::get<core::Span::Text>(spans[0].kind).style.color, core::Color::Red);
}

TEST(TerminalExit, NamesTheReason) {
    using nlohmann::json;
    // The timeout and interrupt cases carry exit status 1 as well, which shows that the reason is
    // named in place of the number.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"success", true}, {"exitStatus", 0}}, "\u2713"},
        {{{"success", false}, {"timedOut", true}, {"exitStatus", 1}}, "\u2717 timed out"},
        {{{"success", false}, {"interrupted", true}, {"exitStatus", 1}}, "\u2717 interrupted"},
        {{{"success", false}, {"exitStatus", 3}}, "\u2717 exit 3"},
        {{{"error", "boom"}}, "\u2717 failed"},
    };
    for (const auto& [object, expected] : cases)
        EXPECT_EQ(std::get<core::Span::Text>(exit(object).kind).text, expected) << object.dump();
    auto stopping = job({{"status", "stopping"}, {"elapsedMs", 1500}});
    // Asserted rather than expected, because the next checks index into the spans.
    ASSERT_EQ(stopping.size(), 3u);
    EXPECT_EQ(std::get<core::Span::Text>(stopping[0].kind).style.color, core::Color::Yellow);
    EXPECT_EQ(std::get<core::Span::Elapsed>(stopping[2].kind).until,
              core::Time{} + std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace terminal::display
