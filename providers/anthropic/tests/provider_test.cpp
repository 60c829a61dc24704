/*
 * Tests `anthropic::Anthropic` through its public calls: building it from a base URL, listing
 * models and logging in. Listing and login run against `fake::AnthropicApi`, so a test checks both
 * the returned value and the requests that were sent, or that none were. Errors are compared as
 * the text from `fake::describe`, which starts with the kind of error. ANTHROPIC_BASE_URL belongs
 * to the whole process, so tests that set it clear it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/anthropic/tests/describe.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using anthropic::Anthropic;
using core::provider::LoginMethod;
using core::provider::LoginStep;
using core::provider::ModelInfo;
using fake::Answer;

// Clears the variable in the destructor, which runs even when a failed ASSERT leaves the test
// early, so no base URL leaks into later tests. A value set before the run is not put back. The
// alias below gives the tests their suite name, since TEST_F takes it from the fixture.
class Environment : public ::testing::Test {
  protected:
    ~Environment() override { platform::env::set("ANTHROPIC_BASE_URL", std::nullopt); }
};

using AnthropicConstruction = Environment;

TEST_F(AnthropicConstruction, BaseUrlFromTheEnvironment) {
    auto store = fake::logged_in_store();
    struct Case {
        std::optional<std::string> value;
        std::string models_url;
    };
    // Unset, blank and not valid UTF-8 all fall back to the public API. U+3000 is a space outside
    // ASCII, so trimming goes by Unicode. Trailing slashes are dropped, however many there are,
    // and a query in the base stays ahead of the added one: `?key=1` and `limit=1000` give
    // `?key=1&limit=1000`.
    const Case cases[] = {
        {std::nullopt, "https://api.anthropic.com/v1/models?limit=1000"},
        {" \t\u3000", "https://api.anthropic.com/v1/models?limit=1000"},
        {std::string("\xFF"), "https://api.anthropic.com/v1/models?limit=1000"},
        {" http://127.0.0.1:9/proxy/ ", "http://127.0.0.1:9/proxy/v1/models?limit=1000"},
        {"http://example.test///", "http://example.test/v1/models?limit=1000"},
        {"http://example.test/base?key=1", "http://example.test/base/v1/models?key=1&limit=1000"},
    };
    for (const auto& c : cases) {
        // `std::nullopt` removes the variable, which also undoes the value of the case before.
        platform::env::set("ANTHROPIC_BASE_URL", c.value);
        auto provider = Anthropic::from_env(store);
        ASSERT_TRUE(provider) << provider.error().message();
        EXPECT_EQ(provider->url({"v1", "models"}, {{"limit", "1000"}}), c.models_url);
    }
}

TEST_F(AnthropicConstruction, InvalidBaseUrls) {
    auto store = fake::logged_in_store();
    const std::pair<const char*, const char*> cases[] = {
        {"///", "config Anthropic base URL cannot be empty"},
        {" / / ", "config invalid Anthropic base URL `/ `"},
        {"mailto:someone@example.test",
         "config invalid Anthropic base URL `mailto:someone@example.test`"},
        {"localhost:8080", "config invalid Anthropic base URL `localhost:8080`"},
        {"http://exa mple.test", "config invalid Anthropic base URL `http://exa mple.test`"},
    };
    for (const auto& [value, message] : cases) {
        platform::env::set("ANTHROPIC_BASE_URL", value);
        auto provider = Anthropic::from_env(store);
        ASSERT_FALSE(provider) << value;
        EXPECT_EQ(fake::describe(provider.error()), message);
    }
}

TEST(AnthropicUrl, SegmentsAndQueryAreEncoded) {
    // Building a URL needs no key, so there is no store here.
    auto provider = Anthropic::with_base("http://h.test/p", nullptr).value();
    // Each segment is encoded on its own, so the slash inside "a/b" becomes %2F and does not split
    // the path. A space is %20 here but `+` in the query below, and é is written as its two UTF-8
    // bytes in both.
    EXPECT_EQ(provider.url({"v1", "models", "a/b c%?#é"}),
              "http://h.test/p/v1/models/a%2Fb%20c%25%3F%23%C3%A9");
    EXPECT_EQ(provider.url({"v1", "models"}, {{"after_id", "x y&z=é"}, {"limit", "1"}}),
              "http://h.test/p/v1/models?after_id=x+y%26z%3D%C3%A9&limit=1");
}

// `rest` is pasted in after the array as it stands, so it has to start with a comma when it is not
// empty.
std::string page(const std::string& data, const std::string& rest = "") {
    return R"({"data":[)" + data + "]" + rest + "}";
}

// Writes each model as one line with "-" for a limit that is absent, so a whole listing compares
// as strings and a mismatch is easy to read.
std::vector<std::string> names(const std::vector<ModelInfo>& models) {
    std::vector<std::string> texts;
    for (const auto& m : models)
        texts.push_back(fmt::format(
            "{}:{} ctx={} out={} fast_mode={} fast={}", m.name, m.variant,
            m.context_window ? std::to_string(*m.context_window) : "-",
            m.max_output_tokens ? std::to_string(*m.max_output_tokens) : "-", m.fast_mode, m.fast));
    return texts;
}

TEST(AnthropicListing, PagesVariantsAndFastModes) {
    fake::AnthropicApi api("/proxy");
    const std::string efforts =
        R"({"effort":{"supported":true,"low":{"supported":true},"max":{"supported":true}}})";
    const std::string thinking =
        R"({"thinking":{"supported":true,"types":{"enabled":{"supported":true}}}})";
    // The first id has spaces around it that must be trimmed, and the entry with a blank id must
    // be skipped. The cursor "page 1&2" holds characters that would break the next URL if they
    // were not encoded.
    api.on_listing(
        {200,
         page(
             R"({"id":" claude-opus-4-8 ","max_input_tokens":200000,"max_tokens":64000,"capabilities":)" +
                 efforts + R"(},{"id":"  "},{"id":"claude-opus-4-8-20260101","capabilities":)" +
                 thinking + "}",
             R"(,"has_more":true,"last_id":"page 1&2")")});
    // `has_more` is false, which ends the listing even though a `last_id` is given.
    api.on_listing(
        {200, page(R"({"id":"claude-opus-4-8-2026","max_input_tokens":null,"capabilities":null})",
                   R"(,"has_more":false,"last_id":"x")")});
    auto provider = fake::provider_for(api, fake::logged_in_store());

    auto models = provider.list_models();
    ASSERT_TRUE(models) << models.error().message();
    // Each model is listed once per effort. Reported efforts are used as they are, low and max; a
    // model that just reports enabled thinking gets low, medium and high; one without capabilities
    // gets a single "default". The suffix `-20260101` still counts as the same model for the fast
    // mode, `-2026` does not.
    EXPECT_EQ(names(*models),
              (std::vector<std::string>{
                  "claude-opus-4-8:low ctx=200000 out=64000 fast_mode=true fast=false",
                  "claude-opus-4-8:max ctx=200000 out=64000 fast_mode=true fast=false",
                  "claude-opus-4-8-20260101:low ctx=- out=- fast_mode=true fast=false",
                  "claude-opus-4-8-20260101:medium ctx=- out=- fast_mode=true fast=false",
                  "claude-opus-4-8-20260101:high ctx=- out=- fast_mode=true fast=false",
                  "claude-opus-4-8-2026:default ctx=- out=- fast_mode=false fast=false",
              }));

    auto requests = api.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/proxy/v1/models?limit=1000");
    // The cursor follows the limit and is form encoded: the space becomes `+` and `&` becomes %26.
    EXPECT_EQ(requests[1].path, "/proxy/v1/models?limit=1000&after_id=page+1%262");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("User-Agent"), "korvel/0.0.87");
}

TEST(AnthropicListing, PagesThatMakeNoProgressEndIt) {
    const std::string one = R"({"id":"m"})";
    const std::string rests[] = {
        R"(,"has_more":true)",                   // no cursor to go on with
        R"(,"last_id":"m")",                     // has_more absent
        R"(,"has_more":true,"last_id":"same")",  // repeats the cursor it was asked with
    };
    for (const auto& rest : rests) {
        fake::AnthropicApi api;
        // Leads to a second request with the cursor "same", so that the page with `rest` is the
        // second one in each case.
        api.on_listing({200, page(one, R"(,"has_more":true,"last_id":"same")")});
        api.on_listing({200, page(one, rest)});
        // Should stay in the queue. A third request would take it and raise both counts below to
        // 3.
        api.on_listing({200, page(one)});
        auto models = fake::provider_for(api, fake::logged_in_store()).list_models();
        ASSERT_TRUE(models) << models.error().message();
        // Both pages list the model "m", and both entries are kept: the listing does not remove
        // duplicates.
        EXPECT_EQ(models->size(), 2u) << rest;
        EXPECT_EQ(api.received().size(), 2u) << rest;
    }
    fake::AnthropicApi api;
    // Has a cursor and says there is more, so it is the missing models alone that stop the
    // listing.
    api.on_listing({200, page("", R"(,"has_more":true,"last_id":"x")")});
    api.on_listing({200, page(one)});
    auto models = fake::provider_for(api, fake::logged_in_store()).list_models();
    ASSERT_TRUE(models);
    EXPECT_TRUE(models->empty()) << "an empty page ends the listing";
    EXPECT_EQ(api.received().size(), 1u);
}

TEST(AnthropicListing, FailuresDiscardEverything) {
    struct Case {
        std::vector<Answer> answers;
        std::string error;
    };
    // The columns point at the brace that closes the object without the field:
    // `{"has_more":false}` is 18 characters long, and the model without an id ends at character 25
    // of its page. A status of 500 is marked retryable and 401 is not. The request ID appears when
    // the answer had that header.
    const Case cases[] = {
        {{{200, R"({"has_more":false})"}},
         "response invalid Anthropic response: missing field `data` at line 1 column 18"},
        {{{200, page(R"({"id":"a"})", R"(,"has_more":true,"last_id":"a")")},
          {200, page(R"({"max_tokens":5})")}},
         "response invalid Anthropic response: missing field `id` at line 1 column 25"},
        {{{200, page(R"({"id":"a"})", R"(,"has_more":true,"last_id":"a")")},
          {500, R"({"error":{"message":"boom"}})", "application/json", {{"request-id", "r9"}}}},
         "retryable api Anthropic API returned 500 Internal Server Error: boom (request ID: r9)"},
        {{{401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"}},
         "api Anthropic API returned 401 Unauthorized: invalid x-api-key"},
    };
    for (const auto& c : cases) {
        fake::AnthropicApi api;
        for (const auto& answer : c.answers)
            api.on_listing(answer);
        auto models = fake::provider_for(api, fake::logged_in_store()).list_models();
        // In the cases with two answers the first page was fine, and its model is still not
        // returned: a listing is complete or an error.
        ASSERT_FALSE(models) << c.error;
        EXPECT_EQ(fake::describe(models.error()), c.error);
    }
}

TEST(AnthropicListing, NeedsASavedApiKey) {
    fake::AnthropicApi api;
    auto store = fake::memory_store();
    auto provider = fake::provider_for(api, store);
    EXPECT_EQ(fake::describe(provider.list_models().error()), "config not logged in to Anthropic");
    auto named = fake::provider_for(api, store).with_account("work");
    // The message names the account when one was chosen, and leaves it out for the default one.
    EXPECT_EQ(fake::describe(named.list_models().error()),
              "config not logged in to Anthropic account `work`");
    // The key is looked up before anything is sent, so the server saw no request.
    EXPECT_TRUE(api.received().empty());
}

TEST(AnthropicLogin, KeyIsCheckedBeforeItIsSaved) {
    fake::AnthropicApi api;
    // A page without models is enough to accept the key; what counts is that the API did not
    // refuse it.
    api.on_listing({200, page("")});
    auto store = fake::memory_store();
    auto provider = fake::provider_for(api, store).with_account("work");

    auto methods = provider.login_methods();
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].id, "api-key");
    EXPECT_EQ(methods[0].label, "Anthropic API key");

    auto login = provider.login("api-key", LoginMethod::Secret{"  sk-new \n"});
    ASSERT_TRUE(login);
    auto items = std::vector<core::provider::LoginItem>();
    // Login runs step by step as `next()` is called, until there is no item left. The loop
    // condition asks whether there is an item, not whether it succeeded, so errors are collected
    // too.
    while (auto item = (*login)->next())
        items.push_back(std::move(*item));
    // Success adds no item of its own. After the one step the sequence just ends, and the key is
    // saved by then.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(*items[0], LoginStep::VerifyingApiKey);

    auto requests = api.received();
    ASSERT_EQ(requests.size(), 1u);
    // Asks for a single model, as the answer serves just to test the key.
    EXPECT_EQ(requests[0].path, "/v1/models?limit=1");
    // The spaces and the newline around the entered key are gone, both in the header sent and in
    // the saved token.
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-new");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    auto saved = fake::saved(*store, "anthropic", "work");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->method, "api-key");
    EXPECT_EQ(std::get<core::provider::Credential::ApiToken>(saved->credential.kind).token,
              "sk-new");
}

TEST(AnthropicLogin, RejectedKeyIsNotSaved) {
    fake::AnthropicApi api;
    api.on_listing({401,
                    R"({"error":{"message":"invalid x-api-key"}})",
                    "application/json",
                    {{"request-id", "req_9"}}});
    auto store = fake::memory_store();
    auto login = fake::provider_for(api, store).login("api-key", LoginMethod::Secret{"sk-bad"});
    // `login` itself succeeds, because the key has not been tried yet. The refusal arrives as an
    // item.
    ASSERT_TRUE(login);
    std::vector<core::provider::LoginItem> items;
    while (auto item = (*login)->next())
        items.push_back(std::move(*item));
    // The verifying step comes first, then the error as the last item.
    ASSERT_EQ(items.size(), 2u);
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(fake::describe(items[1].error()),
              "api Anthropic API returned 401 Unauthorized: invalid x-api-key (request ID: req_9)");
    EXPECT_TRUE(fake::saved(*store).empty());
}

TEST(AnthropicLogin, MethodAndKeyAreCheckedBeforeAnyRequest) {
    fake::AnthropicApi api;
    auto provider = fake::provider_for(api, fake::memory_store());
    // Unlike a refused key, an unknown method or a blank key makes `login` itself fail, so there
    // is no sequence to run.
    EXPECT_EQ(fake::describe(provider.login("oauth", LoginMethod::Secret{"k"}).error()),
              "config unknown Anthropic login method `oauth` (available: api-key)");
    EXPECT_EQ(fake::describe(provider.login("api-key", LoginMethod::Secret{" "}).error()),
              "config Anthropic API key cannot be empty");
    EXPECT_TRUE(api.received().empty());
}

TEST(AnthropicRegistry, CreateBindsTheAccount) {
    fake::AnthropicApi api;
    // `create` reads the base URL from the environment, so the variable just has to be set during
    // that call. It is cleared before the first assertion, because this test has no fixture to do
    // so if the assertion returns early.
    platform::env::set("ANTHROPIC_BASE_URL", api.base());
    auto provider = anthropic::create(fake::memory_store(), "team");
    platform::env::set("ANTHROPIC_BASE_URL", std::nullopt);
    ASSERT_TRUE(provider);
    // The account name in the message shows that `create` passed "team" on to the provider.
    EXPECT_EQ(fake::describe((*provider)->list_models().error()),
              "config not logged in to Anthropic account `team`");
}

}  // namespace
