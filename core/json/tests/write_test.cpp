/*
 * Checks the text `json::Writer` produces, both for whole values and for a sequence of single
 * calls. Commas and colons come from the writer, and `finish` ends the sequence by giving either
 * the text or the fault met on the way. Its nesting limit is compared with that of `json::parse`,
 * so that what is written can be read again.
 */
#include "core/json/write.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/parse.hpp"
#include "core/json/utf8.hpp"

namespace json = core::json;

namespace {

// Writes one value with a fresh writer. `finish` is called on an rvalue, so the writer is used up
// afterwards.
std::string written(const nlohmann::json& value) {
    json::Writer writer;
    writer.value(value);
    return std::move(writer).finish().value();
}

TEST(Writer, EscapesStringsAsSerdeJsonDoes) {
    json::Writer writer;
    writer.string(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16));
    EXPECT_EQ(std::move(writer).finish().value(), R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                                                  "\x7f\xc3\xa9\"");
}

TEST(Writer, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(written(std::string("a\xff"
                                  "b")),
              "\"a\xef\xbf\xbd"
              "b\"");
    // Each maximal ill-formed subpart becomes one replacement character.
    EXPECT_EQ(json::utf8::lossy("\xe2\x82"
                                "x\xf0\x9f\x98"
                                "\xed\xa0\x80"),
              "\xef\xbf\xbd"
              "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_TRUE(json::utf8::valid("\xf0\x9f\x98\x80\xc3\xa9"));
    EXPECT_FALSE(json::utf8::valid("\xc0\xaf"));
}

TEST(Writer, WritesNumbersInTheirShortestForm) {
    EXPECT_EQ(written(nlohmann::json::parse(R"([0,18446744073709551615,-9223372036854775808])")),
              "[0,18446744073709551615,-9223372036854775808]");
    // The braces make a JSON array, so one call covers several numbers. Whole numbers keep ".0",
    // and -0.0 keeps its sign.
    EXPECT_EQ(written({2.0, 0.1, 1e-7, 1e21, 1.5e300, 123.456, -0.0}),
              "[2.0,0.1,1e-7,1e21,1.5e300,123.456,-0.0]");
    // JSON has no form for NaN or infinity, so both become null.
    EXPECT_EQ(written({std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}),
              "[null,null]");
}

TEST(Writer, WritesObjectsOfAValueInAscendingKeyOrder) {
    nlohmann::json value;
    value["b"] = {{"z", nullptr}, {"a", true}};
    // Uppercase "B" sorts before "a" because keys are ordered by byte value, 0x42 before 0x61. The
    // nested object is sorted too.
    value["B"] = nlohmann::json::array();
    value["a"] = "x";
    EXPECT_EQ(written(value), R"({"B":[],"a":"x","b":{"a":true,"z":null}})");
}

TEST(Writer, RefusesNestingThatTheReaderWouldRefuse) {
    nlohmann::json deep = 1;
    // Builds exactly `max_depth` arrays around the 1, the deepest value that both sides accept;
    // one more array below is refused.
    for (int i = 0; i < json::max_depth; ++i)
        deep = nlohmann::json::array({deep});
    std::string text = written(deep);
    EXPECT_FALSE(json::parse(text).syntax);

    json::Writer writer;
    writer.value(nlohmann::json::array({deep}));
    // The fault is not looked for at `value`; it is kept and comes out of `finish`.
    auto result = std::move(writer).finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "recursion limit exceeded");
}

TEST(Writer, SeparatesMembersAndItems) {
    json::Writer writer;
    ASSERT_TRUE(writer.begin_object());
    // A key must come before its value, and containers are closed in the reverse order of opening.
    writer.key("a");
    ASSERT_TRUE(writer.begin_array());
    writer.null();
    writer.boolean(false);
    ASSERT_TRUE(writer.begin_object());
    writer.end_object();
    writer.end_array();
    writer.key("b");
    writer.signed_number(-1);
    writer.end_object();
    EXPECT_EQ(std::move(writer).finish().value(), R"({"a":[null,false,{}],"b":-1})");
}

}  // namespace
