// The DeepSeek provider's set-up, model listing and API-key login against a loopback fake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/deepseek/deepseek.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;
using namespace chat_fake;
using core::provider::LoginMethod;
using core::provider::LoginStep;

// The login item as a short text.
std::string step(const std::optional<core::provider::LoginItem>& item) {
    // The checks go from the outside in: an empty optional is the end of the login, then comes an
    // error, and only then is there a step to name.
    if (!item) return "end";
    if (!*item) return "error " + item->error().message();
    return **item == LoginStep::VerifyingApiKey ? "verifying" : "exchanging";
}

// A missing limit is shown as "-". The variant is printed as it is, so "high " leaves two spaces
// before the context window.
std::vector<std::string> rows(const std::vector<core::provider::ModelInfo>& models) {
    std::vector<std::string> texts;
    for (const auto& model : models)
        texts.push_back(
            fmt::format("{}:{} {} {}", model.name, model.variant,
                        model.context_window ? std::to_string(*model.context_window) : "-",
                        model.max_output_tokens ? std::to_string(*model.max_output_tokens) : "-"));
    return texts;
}

TEST(DeepSeek, TakesItsBaseUrlFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        // One field serves both outcomes, because the check below compares either the base URL or
        // the error message with it.
        std::string base;  // or the error
    };
    // Outer white space and trailing slashes are removed before the check for emptiness, so "/"
    // fails just like an empty value.
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.deepseek.com"},
        {" http://127.0.0.1:9/// ", "http://127.0.0.1:9"},
        {"", "DeepSeek base URL cannot be empty"},
        {"/", "DeepSeek base URL cannot be empty"},
    };
    for (const auto& c : cases) {
        platform::env::set("DEEPSEEK_BASE_URL", c.value);
        auto provider = deepseek::DeepSeek::from_env(memory_store());
        EXPECT_EQ(provider ? provider->base_url() : provider.error().message(), c.base);
    }
    // The environment belongs to the whole process, so the variable is cleared again for the tests
    // that follow.
    platform::env::set("DEEPSEEK_BASE_URL", std::nullopt);
}

TEST(DeepSeek, ListsEachSupportedLevelAsAVariant) {
    Api api;
    // Each model shows another case: a padded id with a blank level, a null effort, an effort
    // without levels, a blank id that gives no row, and levels that are all blank, which count as
    // none.
    api.on("models", {200, R"({"object":"list","data":[
        {"id":" deepseek-v4 ","effort":{"supported_levels":["low","","high "]},
         "context_window":1000000,"max_output_tokens":384000},
        {"id":"deepseek-chat","effort":null,"context_window":128000},
        {"id":"deepseek-mini","effort":{},"max_output_tokens":8000},
        {"id":" "},
        {"id":"multi-agent-x","effort":{"supported_levels":[" "]}}]})"});
    auto provider = deepseek::DeepSeek::with_base_url(logged_in("deepseek"), api.base());
    ASSERT_TRUE(provider);
    auto models = provider->list_models();
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_THAT(rows(*models),
                ElementsAre("deepseek-v4:low 1000000 384000", "deepseek-v4:high  1000000 384000",
                            "deepseek-chat:default 128000 -", "deepseek-mini:default - 8000",
                            "multi-agent-x:default - -"));
    // The listing takes a single request, sent with the stored key.
    ASSERT_EQ(api.received().size(), 1u);
    EXPECT_EQ(api.received()[0].header("Authorization"), "Bearer sk-test");
}

TEST(DeepSeek, ListingFailsWithTheServicesOrTheReadersMessage) {
    struct Case {
        Answer answer;
        std::string error;
    };
    // The first two answers are refusals by the service, the last two are bodies that do not fit
    // the forms. Only the 429 is retryable, and its retry-after of 7 seconds becomes 7000 ms. The
    // columns count from 1: {"models":[]} is 13 characters long, so the missing field is noticed
    // at the closing brace, and column 52 is the last letter of null.
    const std::vector<Case> cases = {
        {{401,
          R"({"error":{"message":"Authentication Fails","type":"authentication_error"}})",
          "application/json",
          {{"x-request-id", "req-3"}}},
         "api 401 DeepSeek API returned 401 Unauthorized: Authentication Fails (request ID: "
         "req-3)"},
        {{429,
          R"({"error":{"message":"Rate limit reached"}})",
          "application/json",
          {{"retry-after", "7"}}},
         "retryable(7000ms) api 429 DeepSeek API returned 429 Too Many Requests: Rate limit "
         "reached"},
        {{200, R"({"models":[]})"},
         "response invalid DeepSeek response: missing field `data` at line 1 column 13"},
        {{200, R"({"data":[{"id":"a","effort":{"supported_levels":null}}]})"},
         "response invalid DeepSeek response: invalid type: null, expected a sequence at line 1 "
         "column 52"},
    };
    // A fresh fake for each case keeps its answers and received requests apart from the others.
    for (const auto& c : cases) {
        Api api;
        api.on("models", c.answer);
        auto listed =
            deepseek::DeepSeek::with_base_url(logged_in("deepseek"), api.base())->list_models();
        ASSERT_FALSE(listed);
        EXPECT_EQ(fake::describe(listed.error()), c.error);
    }
}

TEST(DeepSeek, LogsInWithAKeyThatTheServiceAccepts) {
    Api api;
    // The two answers for the same path are used up in order: the first login meets the 401, the
    // second the 200.
    api.on("models", {401, R"({"error":{"message":"Authentication Fails"}})"});
    api.on("models", {200, R"({"data":[]})"});
    auto store = memory_store();
    auto provider = deepseek::DeepSeek::with_base_url(store, api.base());
    ASSERT_TRUE(provider);

    // Even a bad key gives a login that starts well. The refusal comes later, as an item of the
    // iterator.
    auto refused = provider->login("api-key", LoginMethod::Secret{"sk-bad"});
    ASSERT_TRUE(refused);
    // The iterator is lazy: it announces the step first and sends the request only when asked for
    // the next item.
    EXPECT_EQ(step((*refused)->next()), "verifying");
    EXPECT_TRUE(api.received().empty()) << "nothing is sent before the step";
    auto failure = (*refused)->next();
    ASSERT_TRUE(failure && !*failure);
    EXPECT_EQ(failure->error().message(),
              "DeepSeek API returned 401 Unauthorized: Authentication Fails");
    // An error is the last item; after it the login has ended.
    EXPECT_FALSE((*refused)->next());
    // The star unwraps the store's result, which must be a success; the optional inside is empty
    // because a refused key is not saved.
    EXPECT_FALSE(*store->load_credential("deepseek", std::nullopt));

    // The tab and the space around the key are trimmed before it is sent and saved, as the checks
    // below show.
    auto accepted = provider->login("api-key", LoginMethod::Secret{"\tsk-good "});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(step((*accepted)->next()), "verifying");
    // An end without an error means that the key was accepted, and by then it has been saved.
    EXPECT_FALSE((*accepted)->next());
    auto saved = store->load_credential("deepseek", std::nullopt);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(std::get<core::provider::Credential::ApiToken>((*saved)->kind).token, "sk-good");
    EXPECT_EQ(api.received().back().header("Authorization"), "Bearer sk-good");

    // A browser login does not fit the api-key method, so login itself fails and there is no
    // iterator to step through.
    EXPECT_EQ(provider->login("api-key", LoginMethod::Browser{}).error().message(),
              "DeepSeek only supports logging in with an API key");
}

}  // namespace
