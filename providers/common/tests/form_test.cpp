/*
 * Pins down the form encoding used for request bodies and query strings: encoding single values,
 * joining pairs, parsing them back and looking a name up. Parsing is lenient where encoding is
 * strict, so malformed input yields pairs instead of an error.
 */
#include "providers/common/form.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace form = provider_common::form;

TEST(Form, EncodesAllButUnreservedBytes) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // The set kept as is belongs to form encoding, not to general URL escaping: "*" stays, "~" is
    // escaped, and a space becomes "+".
    Case cases[] = {
        {"", ""},
        {"azAZ09*-._", "azAZ09*-._"},
        {"a b", "a+b"},
        {"~!'()", "%7E%21%27%28%29"},
        {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
        {"\xC3\xA9\x01\xFF", "%C3%A9%01%FF"},  // upper-case hex, every byte on its own
    };
    for (const auto& c : cases)
        EXPECT_EQ(form::encode(c.text), c.encoded) << c.text;
}

TEST(Form, JoinsEncodedPairsInOrder) {
    EXPECT_EQ(form::encode_pairs({}), "");
    // Pairs keep the order given, unsorted, and an empty pair still writes its "=".
    EXPECT_EQ(form::encode_pairs({{"b", "2"}, {"a b", "x&y"}, {"", ""}}), "b=2&a+b=x%26y&=");
}

TEST(Form, ParsesPairsDecodingEscapes) {
    struct Case {
        std::string text;
        form::Pairs pairs;
    };
    // The replacement character that stands for a byte that is not valid UTF-8.
    const std::string r = "\uFFFD";
    Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a=1&&", {{"a", "1"}}},                            // empty pieces are skipped
        {"flag&x=", {{"flag", ""}, {"x", ""}}},               // no "=": an empty value
        {"k=a=b", {{"k", "a=b"}}},                            // the first "=" splits
        {"a+b=c%20d%2b%2F", {{"a b", "c d+/"}}},              // either case of hex
        {"p=100%&q=%zz%4", {{"p", "100%"}, {"q", "%zz%4"}}},  // no escape: kept as written
        {"e=%C3%A9&bad=%FF", {{"e", "\u00e9"}, {"bad", r}}},  // invalid UTF-8 replaced
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form::parse(c.text), c.pairs) << c.text;
}

TEST(Form, EncodedPairsParseBack) {
    form::Pairs pairs{{"redirect_uri", "http://localhost:1455/auth/callback?x=1"},
                      {"scope", "openid profile"},
                      {"note", "\u00e9 100% & more"}};
    // Holds because splitting at "&" and "=" comes before decoding: the "&" within the note
    // travels as %26 and cannot end the pair.
    EXPECT_EQ(form::parse(form::encode_pairs(pairs)), pairs);
}

TEST(Form, FirstValueOfAName) {
    form::Pairs pairs{{"code", "1"}, {"state", "s"}, {"code", "2"}};
    // The result is a pointer, so a missing name (null) differs from a name with an empty value.
    // Names match by exact case.
    ASSERT_NE(form::first_value(pairs, "code"), nullptr);
    EXPECT_EQ(*form::first_value(pairs, "code"), "1");
    EXPECT_EQ(form::first_value(pairs, "error"), nullptr);
    EXPECT_EQ(form::first_value(pairs, "Code"), nullptr);
}

}  // namespace
