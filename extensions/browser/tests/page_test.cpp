#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/src/page.hpp"

namespace {

using browser::page::Target;
using nlohmann::json;

TEST(PageValues, ParsesTargets) {
    const std::string point_error =
        "a point target needs only `x` and `y`, both fractions of the viewport between 0 and 1";
    const std::string target_error =
        "a target is a ref such as `e12`, a CSS selector, `text=…`, or a point such as {\"x\": "
        "0.5, \"y\": 0.5}";
    EXPECT_EQ(Target::parse("  e7 \u3000"), Target(Target::Element{"e7"}));
    EXPECT_EQ(Target::parse(json::parse(R"({"x": " 0.25 ", "y": 1})")),
              Target(Target::Point{0.25, 1}));
    EXPECT_EQ(Target::parse(json::parse(R"({"x": 0, "y": 0})")), Target(Target::Point{0, 0}));
    for (auto refused :
         {R"({"x": 0.5})", R"({"x": 0.5, "y": 0.5, "z": 1})", R"({"x": 1.5, "y": 0})",
          R"({"x": "half", "y": 0})", R"({"x": true, "y": 0})", R"({})"})
        EXPECT_EQ(Target::parse(json::parse(refused)), std::unexpected(point_error)) << refused;
    for (auto refused : {R"("")", R"("  ")", "12", "null", "[0.5, 0.5]"})
        EXPECT_EQ(Target::parse(json::parse(refused)), std::unexpected(target_error)) << refused;
}

TEST(PageValues, TakesTheFirstLineOfAnException) {
    struct Case {
        const char* details;
        const char* text;
    };
    const Case cases[] = {
        {R"json({"exception": {"description": "Error: first\r\n    at x (y:1:2)"}, "text": "Uncaught"})json",
         "first"},
        {R"({"exception": {"value": "Error: Error: thrown text"}})", "Error: thrown text"},
        {R"({"exception": {"description": "", "value": "ignored"}, "text": "Uncaught"})",
         "Uncaught"},
        {R"({"exception": {"type": "number"}, "text": "Uncaught 3"})", "Uncaught 3"},
        {R"({"exception": {"description": 7}})", "the script threw an error"},
        {R"({})", "the script threw an error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser::page::exception(json::parse(c.details)), c.text) << c.details;
}

TEST(PageValues, WritesDialogsAndMessages) {
    EXPECT_EQ(browser::page::dialog_json({"alert", "Hello", "unused"}).dump(),
              R"({"message":"Hello","type":"alert"})");
    EXPECT_EQ(browser::page::dialog_json({"prompt", "Name?", "Ann"}).dump(),
              R"({"defaultPrompt":"Ann","message":"Name?","type":"prompt"})");
    EXPECT_EQ(browser::page::debug_string("say \"hi\"\\\t\r\n\x1b\u200b\u2028\ue000é😀"),
              R"("say \"hi\"\\\t\r\n\u{1b}\u{200b}\u{2028}\u{e000}é😀")");
    for (const auto& [type, named] : std::vector<std::pair<std::string, std::string>>{
             {"alert", "an alert"},
             {"confirm", "a confirm"},
             {"prompt", "a prompt"},
             {"beforeunload", "a beforeunload"},
         })
        EXPECT_EQ(browser::page::a_dialog(type), named);
    EXPECT_EQ(browser::page::shorten(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(browser::page::shorten(std::string(201, 'a')), std::string(199, 'a') + "…");
}

// A page's values come back as one JSON text, read with the system's depth limit.
TEST(PageValues, ReadsTheScriptsAnswerWithinTheDepthLimit) {
    auto nested = [](std::size_t depth) {
        return R"({"next":3,"value":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               "}";
    };
    auto deepest = browser::page::script_answer(nested(127));
    ASSERT_TRUE(deepest) << deepest.error();
    EXPECT_EQ(deepest->at("next"), json(3));
    const std::string prefix = "the answer of the script of the tools cannot be read: ";
    auto error = [](std::string_view text) {
        auto answer = browser::page::script_answer(text);
        return answer ? std::string("read") : answer.error();
    };
    EXPECT_EQ(error(nested(128)), prefix + "recursion limit exceeded at line 1 column 145");
    EXPECT_EQ(error(nested(100000)), prefix + "recursion limit exceeded at line 1 column 145");
    EXPECT_EQ(error(R"({"value": 1)"), prefix + "EOF while parsing an object at line 1 column 11");
}

}  // namespace
