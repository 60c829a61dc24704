// The xAI provider's set-up, model listing and API-key login against a loopback fake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/xai/xai.hpp"

namespace {

using ::testing::ElementsAre;
using namespace chat_fake;
using core::provider::LoginMethod;
using core::provider::LoginStep;

// The login item as a short text.
std::string step(const std::optional<core::provider::LoginItem>& item) {
    // The optional tells whether the iterator gave anything; the value inside is then either a
    // step or an error. Any step other than VerifyingApiKey reads as "exchanging".
    if (!item) return "end";
    if (!*item) return "error " + item->error().message();
    return **item == LoginStep::VerifyingApiKey ? "verifying" : "exchanging";
}

// Each row reads "name:variant window max-output", with "-" for a number that is not set, as in
// "grok-4:low 256000 -".
std::vector<std::string> rows(const std::vector<core::provider::ModelInfo>& models) {
    std::vector<std::string> texts;
    for (const auto& model : models)
        texts.push_back(
            fmt::format("{}:{} {} {}", model.name, model.variant,
                        model.context_window ? std::to_string(*model.context_window) : "-",
                        model.max_output_tokens ? std::to_string(*model.max_output_tokens) : "-"));
    return texts;
}

TEST(Xai, TakesItsBaseUrlFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string base;  // or the error
    };
    // An unset variable gives the default, but one set to "" is an error. The second case loses
    // its outer whitespace and both trailing slashes; " / " has nothing left after that and fails
    // like the empty value.
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.x.ai/v1"},
        {"  http://127.0.0.1:9/v1// \n", "http://127.0.0.1:9/v1"},
        {"", "xAI base URL cannot be empty"},
        {" / ", "xAI base URL cannot be empty"},
    };
    for (const auto& c : cases) {
        if (c.value)
            platform::env::set("XAI_BASE_URL", *c.value);
        else
            platform::env::set("XAI_BASE_URL", std::nullopt);
        auto provider = xai::Xai::from_env(memory_store());
        EXPECT_EQ(provider ? provider->base_url() : provider.error().message(), c.base);
    }
    // The environment belongs to the whole process, so the variable is cleared again for the tests
    // that run after this one.
    platform::env::set("XAI_BASE_URL", std::nullopt);
}

TEST(Xai, ListsEachReasoningEffortWithTheContextLengthsOfTheModelList) {
    Api api;
    // Covers the odd entries: an id with spaces around it, a blank effort, null capabilities, an
    // unlisted `created` member, a multi-agent model, a blank id and an empty effort list.
    api.on("language-models", {200, R"({"models":[
        {"id":" grok-4 ","capabilities":{"reasoning_effort":["low"," ","high "]}},
        {"id":"grok-code","capabilities":null,"created":1},
        {"id":"grok-4-multi-agent","capabilities":{"reasoning_effort":["high"]}},
        {"id":"  "},
        {"id":"grok-mini","capabilities":{"reasoning_effort":[]}}]})"});
    // "grok-4 " has to match " grok-4 " of the other list, the second "grok-code" entry has to win
    // over the first, and "grok-mini" has no length.
    api.on("models", {200, R"({"data":[{"id":"grok-4 ","context_length":256000},
        {"id":"grok-code","context_length":1},{"id":"grok-code","context_length":128000},
        {"id":"grok-mini"}]})"});
    auto provider = xai::Xai::with_base_url(logged_in("xai"), api.base());
    ASSERT_TRUE(provider);
    auto models = provider->list_models();
    ASSERT_TRUE(models) << models.error().message();
    // The two spaces after "high" are intended: the effort was sent as "high " and is not trimmed.
    // The multi-agent model and the blank id give no row.
    EXPECT_THAT(rows(*models), ElementsAre("grok-4:low 256000 -", "grok-4:high  256000 -",
                                           "grok-code:default 128000 -", "grok-mini:default - -"));
    // Checks both requests, as the listing and the context lengths each need the stored key.
    for (const auto& request : api.received())
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-test") << request.path;

    // The context lengths are a bonus: without them the rows have no window.
    for (Answer lengths : {Answer{500, "{}"}, Answer{200, R"({"data":[{"id":1}]})"}}) {
        // A fresh fake for each round, so that answers and requests do not mix. The first round
        // fails by status, the second because an id of 1 is not text; both must give the same row.
        Api partial;
        partial.on("language-models", {200, R"({"models":[{"id":"grok-4"}]})"});
        partial.on("models", lengths);
        auto listed = xai::Xai::with_base_url(logged_in("xai"), partial.base())->list_models();
        ASSERT_TRUE(listed);
        EXPECT_THAT(rows(*listed), ElementsAre("grok-4:default - -"));
    }
}

TEST(Xai, ListingFailsWithTheServicesOrTheReadersMessage) {
    struct Case {
        Answer answer;
        std::string error;
    };
    // The positions follow from the bodies: `{"data":[]}` has 11 characters and the missing member
    // is noticed at its closing brace, while the string "high" ends at column 62. Changing a body
    // changes its column.
    const std::vector<Case> cases = {
        {{401, R"({"code":"unauthorized","error":"Incorrect API key provided"})"},
         "api 401 xAI API returned 401 Unauthorized: Incorrect API key provided"},
        {{200, R"({"data":[]})"},
         "response invalid xAI response: missing field `models` at line 1 column 11"},
        {{200, R"({"models":[{"id":"a","capabilities":{"reasoning_effort":"high"}}]})"},
         "response invalid xAI response: invalid type: string \"high\", expected a sequence at "
         "line 1 column 62"},
    };
    for (const auto& c : cases) {
        Api api;
        api.on("language-models", c.answer);
        auto listed = xai::Xai::with_base_url(logged_in("xai"), api.base())->list_models();
        ASSERT_FALSE(listed);
        EXPECT_EQ(fake::describe(listed.error()), c.error);
        EXPECT_EQ(api.received("models").size(), 0u) << "no second request after a failure";
    }
    // No key is stored here, so the listing must fail over the missing login; a connection error
    // instead would mean that a request was tried first.
    auto named = std::move(*xai::Xai::with_base_url(memory_store(), "http://127.0.0.1:9"))
                     .with_account("work");
    EXPECT_EQ(named.list_models().error().message(), "not logged in to xAI account `work`");
}

TEST(Xai, LogsInWithAKeyThatTheServiceAccepts) {
    Api api;
    // Answers for one path are used in the order given: the first login gets the 401, the second
    // the 200.
    api.on("language-models", {401, R"({"error":"Incorrect API key provided"})"});
    api.on("language-models", {200, R"({"models":[]})"});
    // Kept by the test as well as given to the provider, so that the saved credentials can be
    // checked directly.
    auto store = memory_store();
    auto provider = std::move(*xai::Xai::with_base_url(store, api.base())).with_account("work");
    EXPECT_THAT(
        provider.login_methods(),
        ElementsAre(::testing::Field(&core::provider::LoginMethodInfo::label, "xAI API key")));

    // The step comes first, before anything is sent; a refused key stores nothing.
    auto refused = provider.login("api-key", LoginMethod::Secret{"xai-bad"});
    // The login call itself succeeds even with a bad key, because the key is tried only when the
    // second item is asked for.
    ASSERT_TRUE(refused);
    EXPECT_EQ(step((*refused)->next()), "verifying");
    EXPECT_TRUE(api.received().empty());
    auto failure = (*refused)->next();
    // An item must be present and must hold an error; a null item would mean that the login had
    // ended well.
    ASSERT_TRUE(failure && !*failure);
    EXPECT_EQ(failure->error().message(),
              "xAI API returned 401 Unauthorized: Incorrect API key provided");
    // Nothing follows an error: the iterator is at its end.
    EXPECT_FALSE((*refused)->next());
    // The star unwraps the result of the load; what is tested is whether it found a credential.
    EXPECT_FALSE(*store->load_credential("xai", "work"));

    // The whitespace around the key must be gone both in the header that is sent and in the
    // credential that is saved.
    auto accepted = provider.login("api-key", LoginMethod::Secret{"  xai-good \n"});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(step((*accepted)->next()), "verifying");
    // Reaching the end with no error is the sign of success; the request has been made and the key
    // stored by then.
    EXPECT_FALSE((*accepted)->next());
    auto sent = api.received("language-models");
    // Both attempts are counted, so the accepted key is in the second request.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer xai-good");
    auto saved = store->load_credential("xai", "work");
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(std::get<core::provider::Credential::ApiToken>((*saved)->kind).token, "xai-good");

    // A wrong method name or a blank key is refused by the login call itself, before there is an
    // iterator to step through.
    EXPECT_EQ(provider.login("oauth", LoginMethod::Secret{"k"}).error().message(),
              "unknown xAI login method `oauth` (available: api-key)");
    EXPECT_EQ(provider.login("api-key", LoginMethod::Secret{" \t"}).error().message(),
              "xAI API key cannot be empty");
}

}  // namespace
