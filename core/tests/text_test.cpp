#include <gtest/gtest.h>

#include "core/text.hpp"

namespace {

using core::text::is_blank;
using core::text::trim;
using core::text::trim_end;
using core::text::trim_start;

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string_view in, both, start, end;
    } cases[] = {
        {"", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\r\n x \v\f", "x", "x \v\f", "\t\r\n x"},
        {"\u00a0\u3000x\u2028\u0085", "x", "x\u2028\u0085", "\u00a0\u3000x"},
        {"\u200bx", "\u200bx", "\u200bx", "\u200bx"},  // zero-width space is not White_Space
        {"x\xe2\x80", "x\xe2\x80", "x\xe2\x80", "x\xe2\x80"},  // a cut sequence is kept
        // Overlong forms of a space, a tab and a line feed are not UTF-8, so not white space.
        {"\xc0\xa0x\xc0\x89", "\xc0\xa0x\xc0\x89", "\xc0\xa0x\xc0\x89", "\xc0\xa0x\xc0\x89"},
        {"\xe0\x80\xa0x\xe0\x80\x8a", "\xe0\x80\xa0x\xe0\x80\x8a", "\xe0\x80\xa0x\xe0\x80\x8a",
         "\xe0\x80\xa0x\xe0\x80\x8a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << c.in;
        EXPECT_EQ(trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    }
    EXPECT_TRUE(is_blank(" \u2003\n"));
    EXPECT_FALSE(is_blank(" . "));
}

}  // namespace

TEST(Text, UnsignedNumbersTakeAnOptionalPlusAndNothingElse) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::text::unsigned_number(c.text), c.value) << c.text;
}
