/*
 * Checks how list_models turns the service's JSON into model entries, with a fake API that records
 * each request. The helper listed() registers one answer, lists the models once, checks the
 * request that went out, and returns the models or the error as short texts, so a test compares
 * plain string lists. The last test does without the helper, because it expects no request.
 */
#include "providers/openrouter/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using ::testing::ElementsAre;
using namespace fake;

// A missing limit prints as "-", which keeps it apart from a real 0: "reason/model:low 128000
// 32000" has both limits, "plain/model:default - -" has neither.
std::string describe_info(const core::provider::ModelInfo& info) {
    auto count = [](const std::optional<std::uint64_t>& n) {
        return n ? std::to_string(*n) : std::string("-");
    };
    return fmt::format("{}:{} {} {}{}", info.name, info.variant, count(info.context_window),
                       count(info.max_output_tokens), info.fast_mode || info.fast ? " fast" : "");
}

std::vector<std::string> listed(const std::string& body, int status = 200) {
    OpenRouterApi api;
    api.on("models", {status, body});
    auto provider = provider_for(api, logged_in_store());
    auto models = provider.list_models();
    std::vector<std::string> texts;
    if (!models) {
        // A failure becomes a list with one text, so success and failure are compared the same
        // way.
        texts.push_back(describe(models.error()));
    } else {
        for (const auto& info : *models)
            texts.push_back(describe_info(info));
    }
    auto sent = api.received("models");
    EXPECT_EQ(sent.size(), 1u);
    // The EXPECT above does not stop the function, so this guard keeps sent[0] from reading an
    // empty list.
    if (!sent.empty()) {
        EXPECT_EQ(sent[0].path, "/api/v1/models?supported_parameters=tools");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-or-test");
    }
    return texts;
}

TEST(Catalogue, ListsOneEntryPerReasoningEffort) {
    // For reason/model the blank effort gives no entry, " high" keeps its space, and
    // top_provider's 128000 wins over the outer 200000. Where no usable effort is left, the
    // variant is "default". A blank id drops the model, while " spaced/model " is trimmed.
    EXPECT_THAT(
        listed(
            R"({"data":[)"
            R"({"id":"plain/model","name":"Plain","pricing":{"prompt":"0"}},)"
            R"({"id":"reason/model","reasoning":{"supported_efforts":["low",""," high"]},)"
            R"("context_length":200000,"top_provider":{"context_length":128000,"max_completion_tokens":32000}},)"
            R"({"id":"blank/efforts","reasoning":{"supported_efforts":[""," "]},"context_length":200000},)"
            R"({"id":"top/only","reasoning":null,"top_provider":{"context_length":128000}},)"
            R"({"id":"  "},)"
            R"({"id":" spaced/model ","reasoning":{}}]})"),
        ElementsAre("plain/model:default - -", "reason/model:low 128000 32000",
                    "reason/model: high 128000 32000", "blank/efforts:default 200000 -",
                    "top/only:default 128000 -", "spaced/model:default - -"));
    EXPECT_THAT(listed(R"({"data":[]})"), ElementsAre());
}

TEST(Catalogue, FailsOnAnAnswerThatDoesNotFit) {
    // Column 13 is the closing brace, where it is certain that no `data` member follows.
    EXPECT_THAT(listed(R"({"models":[]})"),
                ElementsAre("response invalid OpenRouter response: missing field `data` at line 1 "
                            "column 13"));
    EXPECT_THAT(listed(R"({"data":[{"id":"a/b","context_length":-5}]})"),
                ElementsAre("response invalid OpenRouter response: invalid value: integer `-5`, "
                            "expected u64 at line 1 column 40"));
    EXPECT_THAT(listed(R"({"data":[{"id":7}]})"),
                ElementsAre("response invalid OpenRouter response: invalid type: integer `7`, "
                            "expected a string at line 1 column 16"));
    EXPECT_THAT(listed(R"({"error":{"message":"bad key"}})", 401),
                ElementsAre("api 401 OpenRouter API returned 401 Unauthorized: bad key"));
}

TEST(Catalogue, NeedsASavedKey) {
    OpenRouterApi api;
    auto provider = provider_for(api, fake::memory_store());
    auto models = provider.list_models();
    ASSERT_FALSE(models);
    EXPECT_EQ(describe(models.error()), "config not logged in to OpenRouter");
    // The missing key must be noticed before anything is sent.
    EXPECT_TRUE(api.received().empty());
}

}  // namespace
