#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bin/sessions/text.hpp"

namespace {

using korvel::sessions::text::plain;
using korvel::sessions::text::single_line;

TEST(SessionText, SingleLineCollapsesWhiteSpaceDropsControlsAndCutsWithAnEllipsis) {
    struct Case {
        std::string text;
        std::optional<std::size_t> maximum;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdefghij", 5, "abcd…"},
        {"abcde", 5, "abcde"},
        {"abcdef", 0, ""},
        {"\n\nfirst\tsecond  \r\n", std::nullopt, "first second"},
        // Unicode white space (NEL, NBSP, ideographic space) counts; the zero-width space does
        // not, and bidirectional marks and controls vanish without touching the pending space.
        {"a\u0085b\u00a0c\u3000d\u200be", std::nullopt, "a b c d\u200be"},
        {"a\x1b\u202e \u2066b\x7f", std::nullopt, "a b"},
        // The pending space counts as a character.
        {"ab cd", 3, "ab…"},
        {"日本語テキスト", 4, "日本語…"},
        {"bad\xff", std::nullopt, "bad\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(single_line(c.text, c.maximum), c.expected) << c.text;
}

TEST(SessionText, PlainEscapesControlsButKeepsTabsLineFeedsAndPrintables) {
    EXPECT_EQ(plain("a\x1b[31mb\rc\td\ne\"\\\u202e"), "a\\u{1b}[31mb\\rc\td\ne\"\\\\u{202e}");
}

}  // namespace
