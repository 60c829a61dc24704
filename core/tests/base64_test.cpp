#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesWithCanonicalPadding) {
    EXPECT_EQ(core::base64::encode(""), "");
    EXPECT_EQ(core::base64::encode("f"), "Zg==");
    EXPECT_EQ(core::base64::encode("fo"), "Zm8=");
    EXPECT_EQ(core::base64::encode("foo"), "Zm9v");
    EXPECT_EQ(core::base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(core::base64::encode(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, DecodesWhatItEncodes) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
        EXPECT_EQ(core::base64::decode(core::base64::encode(part)).value(), part);
    }
    EXPECT_EQ(core::base64::decode("").value(), bytes(""));
    EXPECT_EQ(core::base64::decode("Zm8=").value(), bytes("fo"));
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"Zg", "invalid padding"},
        {"Zm8", "invalid padding"},
        {"Zg=", "invalid padding"},
        {"Zm9v=", "invalid padding"},
        {"Zm9v====", "invalid padding"},
        {"Z", "invalid length 1"},
        {"Zm9vY===", "invalid length 8"},
        {"Zh==", "invalid last symbol `h` at offset 1"},
        {"Zm9=", "invalid last symbol `9` at offset 2"},
        {"Zm9v\nYmFy", "invalid symbol 0x0a at offset 4"},
        {"Zm 9v", "invalid symbol 0x20 at offset 2"},
        {"-_8=", "invalid symbol `-` at offset 0"},
        {"Zm8_", "invalid symbol `_` at offset 3"},
        {"Zg==Zg==", "invalid symbol `=` at offset 2"},
        {"Z=g=", "invalid symbol `=` at offset 1"},
    };
    for (const auto& c : cases) {
        auto result = core::base64::decode(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
}

TEST(Base64Url, EncodesWithTheUrlSafeAlphabetUnpadded) {
    EXPECT_EQ(core::base64::encode_url(""), "");
    EXPECT_EQ(core::base64::encode_url("f"), "Zg");
    EXPECT_EQ(core::base64::encode_url("fo"), "Zm8");
    EXPECT_EQ(core::base64::encode_url("foo"), "Zm9v");
    EXPECT_EQ(core::base64::encode_url(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(core::base64::encode_url(std::string("\xfb\xef\xbe", 3)), "----");
}

TEST(Base64Url, DecodesWhatItEncodes) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t n = 0; n <= all.size(); ++n) {
        std::vector<std::uint8_t> part(all.end() - n, all.end());
        EXPECT_EQ(core::base64::decode_url(core::base64::encode_url(part)).value(), part);
    }
    EXPECT_EQ(core::base64::decode_url("-_8").value(), bytes("\xfb\xff"));
}

TEST(Base64Url, RefusesTheStandardAlphabetPaddingAndSpareBits) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"Zg==", "invalid symbol `=` at offset 2"},
        {"Zm8=", "invalid symbol `=` at offset 3"},
        {"+/8", "invalid symbol `+` at offset 0"},
        {"-/8", "invalid symbol `/` at offset 1"},
        {"Zm9v\nYmFy", "invalid symbol 0x0a at offset 4"},
        {"Z", "invalid length 1"},
        {"Zm9vY", "invalid length 5"},
        {"Zh", "invalid last symbol `h` at offset 1"},
        {"Zm9", "invalid last symbol `9` at offset 2"},
    };
    for (const auto& c : cases) {
        auto result = core::base64::decode_url(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
}

}  // namespace
