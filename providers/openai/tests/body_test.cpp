#include "providers/openai/body.hpp"

#include <gtest/gtest.h>

#include "providers/common/json_text.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

openai::Model record(std::string_view text) {
    auto models = openai::read_models(text);
    EXPECT_TRUE(models) << models.error().render();
    return models->models.at(0);
}

nlohmann::json body_for(const core::provider::ModelInfo& model, std::string_view catalogue,
                        std::string session_id = "") {
    openai::Request request{
        std::move(session_id), {openai::message("user", "input_text", "hi")}, {}};
    return openai::request_body(model, record(catalogue), "inst", request);
}

TEST(OpenAiRequestBody, IsTheExactTextForTheFixtureSession) {
    auto items = openai::input(support::fixture_session());
    ASSERT_TRUE(items) << items.error().message();
    items->insert(items->begin(), openai::message("developer", "input_text", "Be brief."));
    openai::Request request{"s1", std::move(*items),
                            openai::tool_definitions(support::fixture_tools())};
    auto model = support::model("gpt-test", "high");
    model.fast = true;
    auto catalogue = openai::read_models(support::catalogue());
    ASSERT_TRUE(catalogue);
    const auto& gpt = catalogue->models.at(0);
    std::string text = provider_common::json_text::compact(
        openai::request_body(model, gpt, *gpt.instructions(), request));
    EXPECT_EQ(text, support::fixture("request_body.json"));
}

TEST(OpenAiRequestBody, AddsEffortTierAndCacheKeyOnlyWhenAsked) {
    auto plain = body_for(support::model("m"), R"({"models":[{"slug":"m"}]})");
    EXPECT_EQ(plain["reasoning"], nlohmann::json({{"summary", "auto"}}));
    EXPECT_EQ(plain["parallel_tool_calls"], false);
    EXPECT_EQ(plain["tools"], nlohmann::json::array());
    EXPECT_EQ(plain["tool_choice"], "auto");
    EXPECT_FALSE(plain.contains("service_tier"));
    EXPECT_FALSE(plain.contains("prompt_cache_key"));

    auto fast = support::model("m", "low");
    fast.fast = true;
    auto no_tier = body_for(fast, R"({"models":[{"slug":"m","service_tiers":[{"id":"flex"}],
        "additional_speed_tiers":["Fast"]}]})");
    EXPECT_FALSE(no_tier.contains("service_tier")) << "a model without a fast tier is sent plain";
    EXPECT_EQ(no_tier["reasoning"]["effort"], "low");

    auto speed_tier =
        body_for(fast, R"({"models":[{"slug":"m","additional_speed_tiers":["fast"]}]})", "s9");
    EXPECT_EQ(speed_tier["service_tier"], "priority");
    EXPECT_EQ(speed_tier["prompt_cache_key"], "s9");

    auto offered = body_for(support::model("m"),
                            R"({"models":[{"slug":"m","service_tiers":[{"id":"priority"}]}]})");
    EXPECT_FALSE(offered.contains("service_tier")) << "fast mode was not requested";
}

TEST(OpenAiRequestBody, DefinesOneFunctionPerTool) {
    auto definitions = openai::tool_definitions(
        {{"a_tool", "A.", nlohmann::json::object()}, {"b_tool", "B.", {{"type", "object"}}}});
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(
        provider_common::json_text::compact(definitions[0]),
        R"({"description":"A.","name":"a_tool","parameters":{},"strict":false,"type":"function"})");
    EXPECT_EQ(definitions[1]["name"], "b_tool");
}

}  // namespace
