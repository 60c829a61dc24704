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

TEST(Text, LossyDecodingReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\uFFFD";
    Case cases[] = {
        {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xF0\x9F\x98", r},          // a cut four-byte sequence is one part
        {"\xC0\x80", r + r},          // an overlong lead is never valid
        {"\xED\xA0\x80", r + r + r},  // a surrogate
        {"\xE2\x82"
         "x",
         r + "x"},
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(text::valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
    }
    EXPECT_TRUE(text::valid_utf8(""));
}

TEST(Text, FirstCharsCountsCodePoints) {
    EXPECT_EQ(text::first_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
    EXPECT_EQ(text::first_chars("ab", 0), "");
}

TEST(Text, Utf8StepReportsIncompleteSequences) {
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
    EXPECT_FALSE(text::iequals("\u00C9", "\u00E9"));
    EXPECT_FALSE(text::iequals("ab", "abc"));
}

}  // namespace
