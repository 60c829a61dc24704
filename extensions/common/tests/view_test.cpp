#include "extensions/common/view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace view = extension_common::view;
using core::Color;
using core::Spans;
using view::CallState;
using namespace view_test;

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

std::string times(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

TEST(ViewHeader, ShowsSpinnerOrColouredIconThenBoldOneLineText) {
    EXPECT_EQ(view::header(U'x', CallState::Running, "read", {}),
              (Spans{spinner(), plain(" "), bold("read")}));
    EXPECT_EQ(view::header(std::nullopt, CallState::Failed, "read", {plain(" more")}),
              (Spans{colored("→", Color::Red), plain(" "), bold("read"), plain(" more")}));
    EXPECT_EQ(view::header(U'✓', CallState::Succeeded, " two\n\twords\r\n", {}),
              (Spans{colored("✓", Color::Blue), plain(" "), bold("two words")}));
}

struct TitleCase {
    std::string text;
    std::string bold;
    std::optional<std::string> rest;
};

TEST(ViewTitle, TakesFirstWordOfOneLineFormOfAtMost120Characters) {
    std::string word119 = repeat('a', 119);
    std::vector<TitleCase> cases = {
        {"", "", std::nullopt},
        {" \t\n ", "", std::nullopt},
        {"fs_read  src/main.rs", "fs_read", " src/main.rs"},
        {"  lead and   trail  ", "lead", " and trail"},
        // Control characters vanish without separating words; white space that is also a
        // control character is dropped the same way.
        {"a \x01 b", "a", " b"},
        {"ab\x7f"
         "cd\tef\ngh",
         "abcdefgh", std::nullopt},
        {"x " + repeat('b', 118), "x", " " + repeat('b', 118)},        // 120: whole
        {"x " + repeat('b', 119), "x", " " + repeat('b', 117) + "…"},  // 121: cut
        {repeat('c', 200), repeat('c', 119) + "…", std::nullopt},      // no space kept
        {word119 + " tail", word119 + "…", std::nullopt},              // the cut drops the space
        {"é " + times("é", 130), "é", " " + times("é", 117) + "…"},    // characters, not bytes
        // Bidirectional controls stand escaped, each escape counting its characters.
        {"fs_read a\u202ecod.exe", "fs_read", " a\\u{202e}cod.exe"},
        {"\u2067x\u2069 \u061c\u202a", "\\u{2067}x\\u{2069}", " \\u{61c}\\u{202a}"},
        {"x " + repeat('b', 110) + "\u2066bb", "x", " " + repeat('b', 110) + "\\u{2066…"},
    };
    for (const auto& c : cases) {
        Spans expected{colored("→", Color::Blue), plain(" "), bold(c.bold)};
        if (c.rest) expected.push_back(plain(*c.rest));
        EXPECT_EQ(view::title(std::nullopt, CallState::Succeeded, c.text), expected) << c.text;
    }
}

TEST(ViewCall, AddsDetailSpansBehindDotAndRowsBelow) {
    Spans header{plain("h")};
    EXPECT_EQ(view::call(header, {}), header);
    EXPECT_EQ(view::call(header, {{}, {{plain("r1")}, {}}}),
              (Spans{plain("h"), plain("\n"), plain("r1"), plain("\n")}));
    EXPECT_EQ(view::call(header, {{plain("s")}, {{plain("r")}}}),
              (Spans{plain("h"), dim(" · "), plain("s"), plain("\n"), plain("r")}));
}

TEST(ViewRows, PrecedeEachRowWithLineFeed) {
    EXPECT_EQ(view::rows({}), Spans{});
    EXPECT_EQ(view::rows({{}}), Spans{plain("\n")});
    EXPECT_EQ(view::rows({{plain("a"), bold("b")}, {plain("c")}}),
              (Spans{plain("\n"), plain("a"), bold("b"), plain("\n"), plain("c")}));
}

TEST(ViewJoined, SeparatesNonEmptyPartsWithDimDot) {
    EXPECT_EQ(view::joined({}), Spans{});
    EXPECT_EQ(view::joined({{}, {}}), Spans{});
    EXPECT_EQ(view::joined({{plain("a")}, {}, {plain("b"), plain("c")}}),
              (Spans{plain("a"), dim(" · "), plain("b"), plain("c")}));
}

TEST(ViewSingleLine, JoinsWordsThenRemovesControlCharacters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n\u3000 ", ""},
        {"a\nb\tc  d", "a b c d"},
        {"a \x01 b", "a  b"},  // removed after joining: two spaces stay
        {"x\u00a0y\u2028z", "x y z"},
        {"a\x1b[0mb", "a[0mb"},
        {"rm \u202e\u2066-rf\u2069 \u202b", "rm \\u{202e}\\u{2066}-rf\\u{2069} \\u{202b}"},
        {"\u200f\u061cx\u2029y", "\\u{200f}\\u{61c}x y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view::single_line(c.text), c.expected) << c.text;
}

TEST(ViewShorten, CutsToLimitWithEllipsisCountingCharacters) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"", 0, ""},      {"a", 0, "…"},    {"ab", 1, "…"},    {"ab", 2, "ab"},
        {"abc", 2, "a…"}, {"ééé", 2, "é…"}, {"ééé", 3, "ééé"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view::shorten(c.text, c.n), c.expected) << c.text;
}

TEST(ViewText, ConcatenatesTextLinkAndCodeSpans) {
    Spans spans{plain("a"), spinner(), core::Span::Link{{}, "b", "https://x"},
                core::Span::Elapsed{{}, core::Time{}, std::nullopt},
                core::Span::Code{{}, "sh", "c"}};
    EXPECT_EQ(view::text(spans), "abc");
}

TEST(ViewCount, UsesSingularOnlyForOne) {
    EXPECT_EQ(view::count(0, "file", "files"), "0 files");
    EXPECT_EQ(view::count(1, "file", "files"), "1 file");
    EXPECT_EQ(view::count(2, "file", "files"), "2 files");
}

TEST(ViewLabel, IsBoldReverseInColour) {
    core::Style style;
    style.bold = true;
    style.reverse = true;
    style.color = Color::Magenta;
    EXPECT_EQ(view::label("plan", Color::Magenta), core::Span::text(" plan ", style));
}

TEST(ViewSize, RoundsHalfToEvenWithOneDecimalBelowTen) {
    struct Case {
        std::uint64_t bytes;
        std::string expected;
    };
    std::vector<Case> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},
        {1536, "1.5 KB"},
        {10239, "10.0 KB"},
        {10240, "10 KB"},
        {10752, "10 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {5ull << 30, "5.0 GB"},
        {1ull << 50, "1024 TB"},
        {UINT64_MAX, "16777216 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view::size(c.bytes), c.expected) << c.bytes;
}

}  // namespace
