#include "providers/openai/models.hpp"

#include <gtest/gtest.h>

#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelInfo;

std::vector<openai::Model> read(std::string_view text) {
    auto response = openai::read_models(text);
    EXPECT_TRUE(response) << response.error().render();
    return response ? response->models : std::vector<openai::Model>{};
}

std::vector<std::string> slugs(const std::vector<openai::Model>& models) {
    std::vector<std::string> out;
    for (const auto& model : models)
        out.push_back(model.slug);
    return out;
}

TEST(OpenAiModels, ReadsEntriesLeniently) {
    auto models = read(R"({"models":[{"slug":"a","base_instructions":null,"visibility":null,
        "priority":null,"context_window":null,"model_messages":null,"extra":{"any":[1]}}],
        "other":true})");
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].slug, "a");
    EXPECT_FALSE(models[0].base_instructions);
    EXPECT_FALSE(models[0].priority);
    EXPECT_TRUE(models[0].supported_reasoning_levels.empty());
    EXPECT_FALSE(models[0].supports_parallel_tool_calls);
}

TEST(OpenAiModels, RefusesMalformedCatalogues) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {R"({})", "missing field `models` at line 1 column 2"},
             {R"({"models":[{"priority":1}]})", "missing field `slug` at line 1 column 25"},
             {R"({"models":[{"slug":"a","priority":2147483648}]})",
              "invalid value: integer `2147483648`, expected i32 at line 1 column 44"},
             {R"({"models":[{"slug":"a","priority":-2147483649}]})",
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 45"},
             {R"({"models":[{"slug":"a","service_tiers":null}]})",
              "invalid type: null, expected a sequence at line 1 column 43"},
             {R"({"models":[{"slug":"a","supports_parallel_tool_calls":null}]})",
              "invalid type: null, expected a boolean at line 1 column 58"},
             {R"({"models":[{"slug":"a","slug":"b"}]})",
              "duplicate field `slug` at line 1 column 29"},
             {R"({"models":[{"slug":"a","context_window":-1}]})",
              "invalid value: integer `-1`, expected u64 at line 1 column 42"},
         }) {
        auto response = openai::read_models(c.text);
        ASSERT_FALSE(response) << c.text;
        EXPECT_EQ(response.error().render(), c.message) << c.text;
    }
}

TEST(OpenAiModels, SortsByPriorityThenSlug) {
    auto models = read(R"({"models":[{"slug":"two","priority":2},{"slug":"none"},
        {"slug":"one-b","priority":1},{"slug":"one","priority":1},{"slug":"neg","priority":-3},
        {"slug":"max","priority":2147483647}]})");
    openai::sort_models(models);
    EXPECT_EQ(slugs(models),
              (std::vector<std::string>{"neg", "one", "one-b", "two", "max", "none"}));
}

TEST(OpenAiModels, ListsOneEntryPerVariant) {
    auto models = read(R"({"models":[
        {"slug":"reasoner","supported_reasoning_levels":[{"effort":"low"},{"effort":" "},
            {"effort":" medium "},{"effort":"high"}],"context_window":100},
        {"slug":"  padded  "},
        {"slug":" "},
        {"slug":"hidden","visibility":"hide"},
        {"slug":"empty-visibility","visibility":""},
        {"slug":"shown","visibility":"list","service_tiers":[{"id":"priority"}]},
        {"slug":"speedy","additional_speed_tiers":["fast"]},
        {"slug":"capital","service_tiers":[{"id":"Priority"}],"additional_speed_tiers":["Fast"]}
    ]})");
    auto infos = openai::model_infos(models);
    std::vector<ModelInfo> expected{
        {"reasoner", "low", 100, std::nullopt, false, false},
        {"reasoner", " medium ", 100, std::nullopt, false, false},
        {"reasoner", "high", 100, std::nullopt, false, false},
        {"padded", "default", std::nullopt, std::nullopt, false, false},
        {"shown", "default", std::nullopt, std::nullopt, true, false},
        {"speedy", "default", std::nullopt, std::nullopt, true, false},
        {"capital", "default", std::nullopt, std::nullopt, false, false},
    };
    EXPECT_EQ(infos, expected);

    const openai::Model* hidden = openai::find_model(models, "hidden");
    ASSERT_NE(hidden, nullptr) << "a hidden model is still found by its slug";
    EXPECT_EQ(openai::find_model(models, "padded"), nullptr) << "slugs match byte for byte";
}

TEST(OpenAiModels, ChoosesInstructionsAndVariants) {
    auto models = read(R"({"models":[
        {"slug":"a","base_instructions":"","model_messages":{"instructions_template":"t"}},
        {"slug":"b","model_messages":{"instructions_template":"t"}},
        {"slug":"c","model_messages":{}},
        {"slug":"d","supported_reasoning_levels":[{"effort":"high"}]}
    ]})");
    ASSERT_EQ(models.size(), 4u);
    ASSERT_NE(models[0].instructions(), nullptr);
    EXPECT_EQ(*models[0].instructions(), "") << "base instructions win even when empty";
    EXPECT_EQ(*models[1].instructions(), "t");
    EXPECT_EQ(models[2].instructions(), nullptr);
    EXPECT_TRUE(models[3].supports_variant("default"));
    EXPECT_TRUE(models[3].supports_variant("high"));
    EXPECT_FALSE(models[3].supports_variant("High"));
    EXPECT_FALSE(models[0].supports_variant("low"));
}

}  // namespace
