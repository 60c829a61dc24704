/*
 * Checks that `utf8::valid` accepts well-formed UTF-8 and that `utf8::lossy` replaces what is not.
 * The two must agree: `lossy` leaves a text unchanged exactly where `valid` accepts it. One U+FFFD
 * stands for a maximal invalid part, so the number of marks depends on how far a sequence was
 * well-formed before it broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/utf8.hpp"

namespace {

namespace utf8 = core::json::utf8;

TEST(Utf8, InvalidPartsAreReplaced) {
    EXPECT_TRUE(utf8::valid("plain é 日 😀"));
    EXPECT_FALSE(utf8::valid("caf\xe9"));
    EXPECT_FALSE(utf8::valid("\xed\xa0\x80")) << "a surrogate";
    EXPECT_FALSE(utf8::valid("\xc0\xaf")) << "an overlong form";
    EXPECT_FALSE(utf8::valid("\xf4\x90\x80\x80")) << "beyond U+10FFFF";
    EXPECT_FALSE(utf8::valid("\xe6\x97")) << "a cut sequence";
    // Long ASCII runs are skipped in words: a fault at any offset after them is still found.
    for (std::size_t run = 0; run < 20; ++run) {
        // Lengths 0 to 19 cover all remainders by 16, so the fault falls at every offset within a
        // word of up to 16 bytes.
        std::string ascii(run, 'a');
        EXPECT_FALSE(utf8::valid(ascii + "\xff" + ascii)) << run;
        EXPECT_FALSE(utf8::valid(ascii + "\xe6\x97")) << run;
        EXPECT_TRUE(utf8::valid(ascii + "é" + ascii + "日")) << run;
        EXPECT_EQ(utf8::lossy(ascii + "\xff" + ascii + "é"), ascii + "\xEF\xBF\xBD" + ascii + "é")
            << run;
    }
    EXPECT_EQ(utf8::lossy("caf\xe9!"), "caf\xEF\xBF\xBD!");
    EXPECT_EQ(utf8::lossy("\xe6\x97x"), "\xEF\xBF\xBDx") << "one mark for a cut sequence";
    EXPECT_EQ(utf8::lossy("\xff\xfe"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8::lossy("\xf0\x9f\x98"), "\xEF\xBF\xBD") << "the maximal part of a sequence";
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string r = "\uFFFD";
    // `E2 82` is a correct start that breaks off, so it gives one mark. `ED` cannot be followed by
    // `A0`, so the part ends after one byte and the three bytes give three marks.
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
        EXPECT_EQ(utf8::lossy(c.bytes), c.text) << c.bytes;
        // The expected validity follows from the row itself: bytes that decode to themselves
        // needed no replacement.
        EXPECT_EQ(utf8::valid(c.bytes), c.bytes == c.text) << c.bytes;
    }
    EXPECT_TRUE(utf8::valid(""));
}

}  // namespace
