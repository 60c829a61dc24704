#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "providers/common/api_key.hpp"
#include "providers/common/tests/stores.hpp"

namespace {

using core::provider::Credential;
using core::provider::LoginItem;
using core::provider::LoginMethod;
using core::provider::LoginStep;
using core::provider::ModelProviderError;
using provider_common::auth::ApiKey;

constexpr ApiKey anthropic("anthropic", "Anthropic");

std::string config_message(const ModelProviderError& error) {
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Config>(error.kind));
    return error.message();
}

TEST(ApiKey, OffersOneTypedMethod) {
    auto methods = anthropic.login_methods();
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].id, "api-key");
    EXPECT_EQ(methods[0].label, "Anthropic API key");
    EXPECT_FALSE(methods[0].browser);
}

TEST(ApiKey, ParseChecksTheMethodAndTrimsTheKey) {
    EXPECT_EQ(anthropic.parse("api-key", LoginMethod::Secret{"  sk-1\n"}).value(), "sk-1");
    EXPECT_EQ(anthropic.parse("api-key", LoginMethod::Secret{"\u00A0sk-2\u3000"}).value(), "sk-2");
    EXPECT_EQ(config_message(anthropic.parse("API-KEY", LoginMethod::Secret{"k"}).error()),
              "unknown Anthropic login method `API-KEY` (available: api-key)");
    EXPECT_EQ(config_message(anthropic.parse("api-key", LoginMethod::Secret{" \n\t"}).error()),
              "Anthropic API key cannot be empty");
    EXPECT_EQ(config_message(anthropic.trim("").error()), "Anthropic API key cannot be empty");

    bool opened = false;
    LoginMethod browser =
        LoginMethod::Browser{[&](const std::string&) -> core::Result<std::string> {
            opened = true;
            return std::string();
        }};
    EXPECT_EQ(config_message(anthropic.parse("api-key", std::move(browser)).error()),
              "Anthropic only supports logging in with an API key");
    EXPECT_FALSE(opened) << "the hook is never called";
}

std::vector<LoginItem> pull_all(core::IteratorPtr<LoginItem> sequence) {
    std::vector<LoginItem> items;
    while (auto item = sequence->next())
        items.push_back(std::move(*item));
    EXPECT_FALSE(sequence->next()) << "an ended sequence stays ended";
    return items;
}

TEST(ApiKey, VerifiedKeyIsSavedAfterTheCheck) {
    auto store = fake::memory_store();
    std::vector<std::string> checked;
    auto sequence = anthropic.verify(store, std::nullopt, "sk-1", [&](const std::string& key) {
        checked.push_back(key);
        EXPECT_TRUE(fake::saved(*store).empty()) << "nothing is saved before the check passed";
        return std::expected<void, ModelProviderError>();
    });
    auto first = sequence->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, LoginStep::VerifyingApiKey);
    EXPECT_TRUE(checked.empty()) << "nothing is sent before the second pull";
    EXPECT_FALSE(sequence->next()) << "success ends after one item";
    EXPECT_FALSE(sequence->next());
    EXPECT_EQ(checked, std::vector<std::string>{"sk-1"});

    auto saved = fake::saved(*store, "anthropic", std::nullopt);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->method, "api-key");
    EXPECT_EQ(std::get<Credential::ApiToken>(saved->credential.kind).token, "sk-1");
    EXPECT_EQ(anthropic.load(*store, std::nullopt).value(), "sk-1");
}

TEST(ApiKey, RejectedKeyIsNotSaved) {
    auto store = fake::memory_store();
    auto items = pull_all(anthropic.verify(store, "work", "bad", [](const std::string&) {
        return std::expected<void, ModelProviderError>(std::unexpected(
            ModelProviderError::Api{401, "Anthropic API returned 401 Unauthorized"}));
    }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0], LoginStep::VerifyingApiKey);
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(std::get<ModelProviderError::Api>(items[1].error().kind).status, 401)
        << "the check's error is passed on unchanged";
    EXPECT_TRUE(fake::saved(*store).empty());
}

TEST(ApiKey, FailedSaveIsAConfigError) {
    auto store = std::make_shared<fake::FailingStore>("the in-memory database: disk I/O error");
    auto items = pull_all(anthropic.verify(store, std::nullopt, "sk-1", [](const std::string&) {
        return std::expected<void, ModelProviderError>();
    }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(config_message(items[1].error()), "the in-memory database: disk I/O error");
}

TEST(ApiKey, LoadGivesTheSavedKeyAsStored) {
    auto store = fake::store_with("anthropic", "work", "api-key", Credential::ApiToken{" sk "});
    EXPECT_EQ(anthropic.load(*store, "work").value(), " sk ") << "not trimmed again";

    EXPECT_EQ(config_message(anthropic.load(*store, std::nullopt).error()),
              "not logged in to Anthropic");
    EXPECT_EQ(config_message(anthropic.load(*store, "home").error()),
              "not logged in to Anthropic account `home`");

    fake::save(*store, "anthropic", "oauth", "browser",
               Credential::OAuth{"access", "refresh", std::nullopt});
    EXPECT_EQ(config_message(anthropic.load(*store, "oauth").error()),
              "Anthropic credential is not an API key");

    fake::FailingStore failing("locked");
    EXPECT_EQ(config_message(anthropic.load(failing, "work").error()), "locked");
}

TEST(ApiKey, Described) {
    EXPECT_EQ(provider_common::auth::described("xAI", std::nullopt), "xAI");
    EXPECT_EQ(provider_common::auth::described("xAI", "team"), "xAI account `team`");
}

}  // namespace
