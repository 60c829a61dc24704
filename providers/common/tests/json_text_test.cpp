/*
 * Checks JSON text in both directions: compact output with sorted keys, and parsing that takes
 * exactly one value.
 */
#include "providers/common/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json_text = provider_common::json_text;

TEST(JsonText, CompactTextSortsKeysAndReplacesInvalidUtf8) {
    struct Case {
        nlohmann::json value;
        std::string text;
    };
    // The invalid byte 0xFF comes out as U+FFFD instead of raising an error. Its literal is split
    // before "b" because a hex escape takes in every hex digit that follows.
    Case cases[] = {
        {nlohmann::json::object(), "{}"},
        {{{"b", 1}, {"a", {{"d", nullptr}, {"c", "x"}}}}, R"({"a":{"c":"x","d":null},"b":1})"},
        {{1, "two", true, 2.5}, R"([1,"two",true,2.5])"},
        {"quote \" and \u00e9", R"("quote \" and )"
                                "\u00e9\""},
        {std::string("a\xFF"
                     "b"),
         "\"a\uFFFDb\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_text::compact(c.value), c.text) << c.text;
}

TEST(JsonText, ParsesOneWholeText) {
    auto value = json_text::parse(R"( {"a": [1, {"b": "c"}]} )");
    ASSERT_TRUE(value) << value.error().render();
    EXPECT_EQ(json_text::compact(*value), R"({"a":[1,{"b":"c"}]})");

    for (std::string text : {"", "{", "{} {}", "[1,]", "nul"})
        EXPECT_FALSE(json_text::parse(text)) << text;
    // The brackets balance, so only a limit on depth can refuse this text.
    EXPECT_FALSE(json_text::parse(std::string(100000, '[') + std::string(100000, ']')))
        << "nesting is bounded";
}

}  // namespace
