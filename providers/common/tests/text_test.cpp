/*
 * Pins the edge cases of the text helpers: Unicode white space, cuts between code points,
 * truncated sequences and ASCII-only case folding.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "providers/common/text.hpp"

namespace {

namespace text = provider_common::text;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(core::text::trim(" \t\n a b \r\n"), "a b");
    EXPECT_EQ(core::text::trim("\u00A0\u3000key\u2028\u0085"), "key");
    EXPECT_EQ(core::text::trim("\u200Bkey"), "\u200Bkey") << "a zero-width space is no white space";
    EXPECT_EQ(core::text::trim(" \xFF "), "\xFF") << "invalid bytes are text";
    EXPECT_EQ(core::text::trim(" \u2003 "), "");
}

TEST(Text, FirstCharsCountsCodePoints) {
    // Each é takes two bytes, so two code points are four bytes; counting bytes would return only
    // one é.
    EXPECT_EQ(text::first_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
    EXPECT_EQ(text::first_chars("ab", 0), "");
}

TEST(Text, Utf8StepReportsIncompleteSequences) {
    // The first two bytes of the three-byte euro sign: not valid yet, but more bytes could
    // complete it.
    auto step = text::utf8_step("\xE2\x82");
    EXPECT_FALSE(step.valid);
    EXPECT_TRUE(step.incomplete);
    step = text::utf8_step("\xE2\x82\xAC");
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, U'\u20AC');
    EXPECT_EQ(step.length, 3u);
}

TEST(Text, IequalsIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(text::iequals("Text/Event-Stream", "text/event-stream"));
    // É and é differ in their second byte, 0x89 against 0xA9, and neither is an ASCII letter.
    EXPECT_FALSE(text::iequals("\u00C9", "\u00E9"));
    EXPECT_FALSE(text::iequals("ab", "abc"));
}

}  // namespace
