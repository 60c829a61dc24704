/*
 * Runs `list_models` against a fake local server and compares the rows, the requests it received
 * and the errors. `Listing` does a whole exchange in its constructor, so a test only states the
 * answers by path and then inspects `result` and `server`. The cases cover the current list, the
 * fallback to the older one, and answers that break their record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/lmstudio/lmstudio.hpp"
#include "providers/lmstudio/models.hpp"
#include "providers/lmstudio/tests/support.hpp"

namespace {

using namespace fake;

// Gives rows such as "qwen-test:off 4096", with "-" for an unknown window.
std::vector<std::string> rows(const std::vector<core::provider::ModelInfo>& models) {
    std::vector<std::string> texts;
    for (const auto& m : models)
        texts.push_back(fmt::format("{}:{} {}", m.name, m.variant,
                                    m.context_window ? std::to_string(*m.context_window) : "-"));
    return texts;
}

// The listing of a server with these answers, and the server afterwards.
struct Listing {
    explicit Listing(std::vector<std::pair<std::string, Answer>> answers,
                     std::optional<std::string> token = std::nullopt) {
        for (auto& [path, answer] : answers)
            server.on(path, std::move(answer));
        // Has to exist before `from_env`, which takes the server's address and the token from the
        // variables.
        Environment env(server.base(), std::move(token));
        auto provider = lmstudio::LmStudio::from_env();
        EXPECT_TRUE(provider);
        result = provider->list_models();
    }
    LmStudioServer server;
    lmstudio::Outcome<std::vector<core::provider::ModelInfo>> result;
};

TEST(LmStudioModels, ListsTheLanguageModelsWithTheirVariants) {
    // The blank option between "off" and "on" gives no row. Of the five loaded copies two report a
    // length, 8192 and 4096, and the smaller is used.
    Listing listing({{"api/v1/models", {200, R"({"models":[
        {"type":"llm","key":" qwen-test ","capabilities":{"reasoning":{"allowed_options":["off"," ","on"]}},
         "loaded_instances":[{"config":{"context_length":8192}},{"config":{"context_length":4096}},
                             {"config":{}},{"config":null},{}]},
        {"type":"vlm","key":"gemma","capabilities":null,"extra":[1]},
        {"type":"embedding","key":"nomic"},
        {"type":"LLM","key":"shouting"},
        {"type":"llm","key":"   "},
        {"type":"llm","key":"blank","capabilities":{"reasoning":{"allowed_options":[""," "]}}},
        {"type":"llm","key":"gemma"}
    ]})"}}},
                    " tok ");
    ASSERT_TRUE(listing.result) << listing.result.error().message();
    // Both "gemma" entries stay, since equal keys are not merged. "shouting" is out for its
    // upper-case type, and the model with the blank key for its empty name.
    EXPECT_EQ(rows(*listing.result),
              (std::vector<std::string>{"qwen-test:off 4096", "qwen-test:on 4096",
                                        "gemma:default -", "blank:default -", "gemma:default -"}));
    auto sent = listing.server.received("api/v1/models");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_TRUE(listing.server.received("api/v0/models").empty());
}

TEST(LmStudioModels, FallsBackToTheOlderListOnlyWhenTheCurrentOneIsMissing) {
    // "nomic" has a length but is left out for its type; "phi" reports none and shows "-".
    Listing older({{"api/v1/models", {404, R"({"error":"Unexpected endpoint or method."})"}},
                   {"api/v0/models", {200, R"({"object":"list","data":[
        {"id":" phi ","type":"vlm"},
        {"id":"llama","type":"llm","loaded_context_length":2048},
        {"id":"nomic","type":"embeddings","loaded_context_length":512}]})"}}},
                  "tok");
    ASSERT_TRUE(older.result) << older.result.error().message();
    EXPECT_EQ(rows(*older.result),
              (std::vector<std::string>{"phi:default -", "llama:default 2048"}));
    auto legacy = older.server.received("api/v0/models");
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].header("Authorization"), "Bearer tok");

    for (int status : {401, 500}) {
        // The older path would answer with a valid empty list, so a wrong fallback would turn the
        // refusal into a success.
        Listing refused({{"api/v1/models", {status, ""}}, {"api/v0/models", {200, "{}"}}});
        ASSERT_FALSE(refused.result);
        EXPECT_THAT(describe(refused.result.error()),
                    testing::HasSubstr(fmt::format("LM Studio API returned {}", status)));
        EXPECT_TRUE(refused.server.received("api/v0/models").empty()) << status;
    }
    // With no answers set up both paths give 404, and the error is that of the second request.
    Listing neither({});
    ASSERT_FALSE(neither.result);
    EXPECT_EQ(describe(neither.result.error()),
              "api 404 LM Studio API returned 404 Not Found: Unexpected endpoint or method.");
}

TEST(LmStudioModels, RefusesAnswersThatDoNotMatchTheirRecord) {
    // In order: null for a list, a missing key, a negative length for an unsigned field, and a
    // member given twice.
    const char* invalid[] = {
        R"({"models":[{"type":"llm","key":"a","loaded_instances":null}]})",
        R"({"models":[{"type":"llm"}]})",
        R"({"models":[{"type":"llm","key":"a","loaded_instances":[{"config":{"context_length":-1}}]}]})",
        R"({"models":[],"models":[]})",
    };
    for (const char* body : invalid) {
        Listing listing({{"api/v1/models", {200, body}}});
        ASSERT_FALSE(listing.result) << body;
        EXPECT_THAT(describe(listing.result.error()),
                    testing::StartsWith("response invalid LM Studio response: "))
            << body;
    }
    // An absent `models` is an empty list, not a fault.
    Listing empty({{"api/v1/models", {200, "{}"}}});
    ASSERT_TRUE(empty.result);
    EXPECT_TRUE(empty.result->empty());
}

}  // namespace
