/*
 * Pins down how text is measured, cut, cleaned and wrapped, first by literal cases and then by
 * random edits. Widths are in terminal columns while positions are byte offsets, and the cases mix
 * one-, two- and three-byte characters to keep the two apart. The last test uses `wrap` as the
 * reference for `rewrap`, so it relies on the literal wrap cases before it.
 */
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tui/src/text.hpp"

namespace tui::text {
namespace {

TEST(CharWidthTest, WideRangesAreTwoAtBothEndsAndTheirNeighboursAreNot) {
    // Ranges that touch must be merged into one, since the loop below demands that the neighbours
    // of each range are not wide.
    const std::vector<std::pair<char32_t, char32_t>> wide = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
        {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
        {0x3041, 0x4DBF},   {0x4E00, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
        {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
        {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F},
        {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x20000, 0x3FFFD},
    };
    const std::vector<std::pair<char32_t, char32_t>> zero = {
        {0x00, 0x1F},     {0x7F, 0x9F},     {0x300, 0x36F},   {0x200B, 0x200F},
        {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
    };
    // Notices a range lost from the table; adding one means raising this number.
    ASSERT_EQ(wide.size(), 57u);
    auto in = [](const auto& ranges, char32_t c) {
        for (auto [first, last] : ranges)
            if (c >= first && c <= last) return true;
        return false;
    };
    for (auto [first, last] : wide) {
        EXPECT_EQ(char_width(first), 2) << std::hex << unsigned(first);
        EXPECT_EQ(char_width(last), 2) << std::hex << unsigned(last);
        // A neighbour may have no width at all: 0xFE2F, just below the wide 0xFE30, is in the
        // other table, so 0 is expected there and not 1.
        for (char32_t outside : {first - 1, last + 1}) {
            ASSERT_FALSE(in(wide, outside)) << std::hex << unsigned(outside);
            EXPECT_EQ(char_width(outside), in(zero, outside) ? 0 : 1)
                << std::hex << unsigned(outside);
        }
    }
    // Checks only the upper neighbour, as the first range starts at 0 and has none below. 0xFE2F +
    // 1 is the wide 0xFE30, so 2 is expected.
    for (auto [first, last] : zero) {
        EXPECT_EQ(char_width(first), 0) << std::hex << unsigned(first);
        EXPECT_EQ(char_width(last), 0) << std::hex << unsigned(last);
        EXPECT_EQ(char_width(last + 1), in(wide, last + 1) ? 2 : 1)
            << std::hex << unsigned(last + 1);
    }
}

// ESC is a control of width 0, but the "[1m" after it counts as three columns. Text with sequences
// in it therefore measures wider than it shows.
TEST(WidthTest, CountsColumnsWithoutKnowingEscapes) {
    EXPECT_EQ(width("日本"), 4u);
    EXPECT_EQ(width("e\u0301"), 1u);
    EXPECT_EQ(width("\033[1m"), 3u);
    EXPECT_EQ(width("a😀b"), 4u);
    EXPECT_EQ(width(""), 0u);
}

// With five columns, two wide characters take four and a third would need six, so the last column
// stays unused.
TEST(TruncateTest, KeepsTheLongestPrefixThatFits) {
    EXPECT_EQ(truncate("日本語", 5), "日本");
    EXPECT_EQ(truncate("日本語", 0), "");
    EXPECT_EQ(truncate("abc", 3), "abc");
    EXPECT_EQ(truncate("abe\u0301f", 3), "abe\u0301");  // the combining mark stays with its base
}

// Only the ESC byte of a sequence is replaced, so "[1m" stays as text. U+0085 is two bytes in
// UTF-8 but becomes a single space.
TEST(PrintableTest, ReplacesEveryControlButTheLineFeed) {
    EXPECT_EQ(printable("a\tb\nc\rd"), "a b\nc d");
    EXPECT_EQ(printable("\033[1m\u0085x"), " [1m x");
}

TEST(EscapeSequenceTest, ReadsOneSequence) {
    // The terminator, BEL or ESC backslash, belongs to the sequence. One that never ends takes the
    // whole input. An octal escape has at most three digits, so "\0337" is ESC and then "7".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\033[1;31mrest", "\033[1;31m"},
        {"\033]8;;https://x\033\\text", "\033]8;;https://x\033\\"},
        {"\033]0;title\atext", "\033]0;title\a"},
        {"\0337x", "\0337"},
        {"\033", "\033"},
        {"\033[12", "\033[12"},
        {"\033]8;;unterminated", "\033]8;;unterminated"},
    };
    for (const auto& [input, sequence] : cases)
        EXPECT_EQ(escape_sequence(input), sequence) << input;
}

// Segments are half-open byte ranges, so the length is `end - start`.
std::vector<std::string> pieces(std::string_view text, std::size_t max_width) {
    std::vector<std::string> out;
    for (auto [start, end] : wrap(text, max_width))
        out.emplace_back(text.substr(start, end - start));
    return out;
}

TEST(WrapTest, BreaksAtWhitespaceAndDropsTheOverflowingOne) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(pieces("hello world", 5), (Lines{"hello", "world"}));
    // The space fits within eight columns and stays on its line; at five it would be the sixth
    // column and is dropped.
    EXPECT_EQ(pieces("hello world", 8), (Lines{"hello ", "world"}));
    EXPECT_EQ(pieces("abcdefgh", 3), (Lines{"abc", "def", "gh"}));
    EXPECT_EQ(pieces("", 5), (Lines{""}));
    EXPECT_EQ(pieces("a\n", 5), (Lines{"a", ""}));
    // The dropped space still breaks the line, which leaves an empty one after it.
    EXPECT_EQ(pieces("hello ", 5), (Lines{"hello", ""}));
    EXPECT_EQ(pieces("日本語", 1), (Lines{"日", "本", "語"}));  // too wide: one each
    // A word too long for any line starts on a new one before it is cut.
    EXPECT_EQ(pieces("ab cdefgh", 4), (Lines{"ab ", "cdef", "gh"}));
    EXPECT_EQ(pieces("one\ntwo three", 5), (Lines{"one", "two ", "three"}));
}

TEST(WrapTest, SegmentsAreOffsetsIntoTheWholeText) {
    // The line feed at offset 2 belongs to neither segment.
    EXPECT_EQ(wrap("ab\ncd", 5), (std::vector<Segment>{{0, 2}, {3, 5}}));
}

// Rewrapping after an edit gives what wrapping the edited text from scratch gives: random edits
// of words, spaces, line feeds and wide characters, at a few widths.
TEST(WrapTest, RewrapAfterAnEditIsTheWrapOfTheEditedText) {
    // Fixed seeds repeat the same edits on every run, so a failure can be reproduced.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        const std::vector<std::string> parts = {"a",  "bb",   "word", "longerword", " ",     "  ",
                                                "\n", "日本", "é",    "\t",         "x y z "};
        auto some = [&](std::size_t count) {
            std::string text;
            for (std::size_t i = 0; i < count; ++i)
                text += parts[random() % parts.size()];
            return text;
        };
        // A character boundary at or before `at`.
        auto boundary = [](const std::string& text, std::size_t at) {
            // UTF-8 continuation bytes have 10 as their top bits. Offset 2 inside the three bytes
            // of "日" steps back to 0, so an edit never splits a character.
            while (at > 0 && at < text.size() &&
                   (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                --at;
            return at;
        };
        for (std::size_t width : {1uz, 3uz, 7uz, 20uz}) {
            std::string text = some(200);
            auto segments = wrap(text, width);
            for (int edit = 0; edit < 2000; ++edit) {
                std::size_t start = boundary(text, random() % (text.size() + 1));
                std::size_t end = boundary(text, std::min(text.size(), start + random() % 12));
                if (end < start) end = start;
                std::string inserted = random() % 3 == 0 ? std::string() : some(random() % 4);
                // Beyond 2000 bytes edits only delete, which bounds the text that is wrapped
                // afresh after each edit.
                if (text.size() > 2000) inserted.clear();
                text.replace(start, end - start, inserted);
                // Takes the text after the edit but the segments from before it, with the removed
                // and inserted lengths in bytes. The segments carry over from edit to edit, hence
                // the assertion that stops at the first difference.
                rewrap(segments, text, width, start, end - start, inserted.size());
                ASSERT_EQ(segments, wrap(text, width))
                    << "width " << width << ", bytes " << start << " to " << end << " became "
                    << testing::PrintToString(inserted);
            }
        }
    }
}

}  // namespace
}  // namespace tui::text
