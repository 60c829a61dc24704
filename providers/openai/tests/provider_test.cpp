#include "providers/openai/openai.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelInfo;
using support::Service;

// Sets the variables for one test and restores them afterwards.
class Environment {
  public:
    Environment(std::optional<std::string> base, std::optional<std::string> version)
        : base_(platform::env::get("OPENAI_BASE_URL")),
          version_(platform::env::get("OPENAI_CODEX_CLIENT_VERSION")) {
        platform::env::set("OPENAI_BASE_URL", base);
        platform::env::set("OPENAI_CODEX_CLIENT_VERSION", version);
    }
    ~Environment() {
        platform::env::set("OPENAI_BASE_URL", base_);
        platform::env::set("OPENAI_CODEX_CLIENT_VERSION", version_);
    }

  private:
    std::optional<std::string> base_, version_;
};

openai::Outcome<openai::OpenAi> from_env(std::optional<std::string> base,
                                         std::optional<std::string> version) {
    Environment environment(std::move(base), std::move(version));
    return openai::OpenAi::from_env(std::make_shared<support::Store>());
}

TEST(OpenAiProvider, ReadsItsEndpointsFromTheEnvironment) {
    auto defaults = from_env(std::nullopt, std::nullopt);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->base_url(), "https://chatgpt.com/backend-api/codex");
    EXPECT_EQ(defaults->authorization_url(), "https://auth.openai.com");
    EXPECT_EQ(defaults->client_version(), "0.153.0");
    EXPECT_EQ(defaults->account(), std::nullopt);

    auto set = from_env("  http://127.0.0.1:9/api/codex///  ", " 9.8.7\t");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->base_url(), "http://127.0.0.1:9/api/codex");
    EXPECT_EQ(set->client_version(), "9.8.7");
    EXPECT_EQ(set->authorization_url(), "https://auth.openai.com") << "no variable moves it";

    auto not_text = from_env(std::string("http://x/\xff"), std::nullopt);
    ASSERT_TRUE(not_text);
    EXPECT_EQ(not_text->base_url(), "https://chatgpt.com/backend-api/codex")
        << "a value that is no text counts as unset";

    for (const char* blank : {"///", "   ", ""}) {
        auto failed = from_env(std::string(blank), "   ");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "OpenAI base URL cannot be empty")
            << "the first failing value decides";
    }
    auto no_version = from_env(std::nullopt, " ");
    ASSERT_FALSE(no_version);
    EXPECT_TRUE(std::holds_alternative<core::provider::ModelProviderError::Config>(
        no_version.error().kind));
    EXPECT_EQ(no_version.error().message(), "Codex client version cannot be empty");

    auto defaults_only = openai::OpenAi::with_defaults(std::make_shared<support::Store>());
    ASSERT_TRUE(defaults_only);
    EXPECT_EQ(defaults_only->base_url(), "https://chatgpt.com/backend-api/codex");
    auto no_auth_url = openai::OpenAi::with_endpoints(std::make_shared<support::Store>(),
                                                      {"http://x", " / ", "1"});
    ASSERT_FALSE(no_auth_url);
    EXPECT_EQ(no_auth_url.error().message(), "OpenAI authorization URL cannot be empty");
}

TEST(OpenAiProvider, SendsTheCodexVersionInTheUserAgent) {
    Service service;
    service.on(Service::Models, {200, R"({"models":[]})"});
    auto store = std::make_shared<support::Store>();
    store->login(support::access_token());
    Environment environment(service.url(), " 4.5.6 ");
    auto provider = openai::OpenAi::from_env(store);
    ASSERT_TRUE(provider);
    ASSERT_TRUE(provider->list_models());
    auto sent = service.received(Service::Models);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("User-Agent"), "codex_cli_rs/4.5.6 (korvel/0.0.87)");
    EXPECT_EQ(sent[0].target, "/models?client_version=4.5.6");
}

TEST(OpenAiProvider, ListsTheAccountsModels) {
    Service service;
    service.on(Service::Models, {200, support::catalogue()});
    auto store = std::make_shared<support::Store>();
    store->login(support::access_token("w", "acct-work"), std::nullopt, std::nullopt, "work");
    auto provider = support::provider_for(service, store).with_account("work");
    EXPECT_EQ(provider.account(), "work");

    auto models = provider.list_models();
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(*models, (std::vector<ModelInfo>{
                           {"gpt-test", "low", 272000, std::nullopt, true, false},
                           {"gpt-test", "high", 272000, std::nullopt, true, false},
                           {"gpt-plain", "default", std::nullopt, std::nullopt, false, false},
                       }));
    auto sent = service.received(Service::Models);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("ChatGPT-Account-ID"), "acct-work");
    EXPECT_EQ(sent[0].header("originator"), "codex_cli_rs");

    ASSERT_TRUE(provider.list_models());
    EXPECT_EQ(service.count(Service::Models), 2u) << "each listing fetches afresh";

    // The cache moves with the provider.
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    auto moved = std::move(provider).with_account("work");
    support::pull_all(moved.invoke(support::model("gpt-plain"),
                                   support::session_of({support::prompt("hi")}), {}, {}, nullptr));
    EXPECT_EQ(service.count(Service::Models), 2u);
    EXPECT_EQ(service.count(Service::Responses), 1u);
}

TEST(OpenAiProvider, RefreshesOnceWhenTheCatalogueRefusesTheToken) {
    Service service;
    auto store = std::make_shared<support::Store>();
    store->login(support::access_token("old"), "refresh-1");
    std::string renewed = support::access_token("new", "acct-2");
    service.on(Service::Token, support::tokens_answer(renewed, "refresh-2"));
    service.on(Service::Models, {401, R"({"error":{"message":"expired"}})"});
    service.on(Service::Models, {200, support::catalogue()});
    auto provider = support::provider_for(service, store);
    ASSERT_TRUE(provider.list_models());
    auto sent = service.received(Service::Models);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + renewed);
    EXPECT_EQ(sent[1].header("ChatGPT-Account-ID"), "acct-2");
    EXPECT_EQ(service.count(Service::Token), 1u);

    Service refusing;
    refusing.on(Service::Token, support::tokens_answer(support::access_token("new")));
    refusing.on(Service::Models, {401, R"({"error":{"message":"expired"}})"});
    auto other_store = std::make_shared<support::Store>();
    other_store->login(support::access_token("old"), "refresh-1");
    auto refused = support::provider_for(refusing, other_store).list_models();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "OpenAI Codex API returned 401 Unauthorized: expired");
    EXPECT_EQ(refusing.count(Service::Models), 2u);
}

TEST(OpenAiProvider, RefusesMalformedCatalogues) {
    Service service;
    auto store = std::make_shared<support::Store>();
    store->login(support::access_token());
    auto provider = support::provider_for(service, store);
    for (const char* body : {R"({"model":[]})", R"({"models":[{"priority":1}]})"}) {
        service.on(Service::Models, {200, body});
        auto failed = provider.list_models();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(std::holds_alternative<core::provider::ModelProviderError::Response>(
            failed.error().kind));
        EXPECT_TRUE(
            failed.error().message().starts_with("invalid OpenAI models response: missing field"))
            << failed.error().message();
    }
}

TEST(OpenAiProvider, IsCreatedForTheRegistry) {
    auto store = std::make_shared<support::Store>();
    Environment environment(std::nullopt, std::nullopt);
    auto named = openai::create(store, "work");
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)->list_models().error().message(), "not logged in to OpenAI account `work`");
    auto plain = openai::create(store, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)->list_models().error().message(), "not logged in to OpenAI");
    EXPECT_EQ((*plain)->login_methods().at(0).id, "chatgpt");
}

}  // namespace
