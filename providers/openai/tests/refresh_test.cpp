#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "providers/openai/oauth.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::Credential;
using support::Service;
using namespace std::chrono_literals;

core::Time now() {
    return std::chrono::system_clock::now();
}

class OpenAiRefresh : public ::testing::Test {
  protected:
    openai::OpenAi provider_with_warnings() {
        return support::provider_for(service, store).with_warnings([this](const std::string& text) {
            std::lock_guard lock(mutex);
            warnings.push_back(text);
        });
    }

    Service service;
    std::shared_ptr<support::Store> store = std::make_shared<support::Store>();
    openai::OpenAi provider = provider_with_warnings();
    std::string old_token = support::access_token("old");
    std::string new_token = support::access_token("new");
    std::mutex mutex;
    std::vector<std::string> warnings;
};

TEST(OpenAiExpiring, RenewsWithinAMinuteOfTheExpiry) {
    auto at = now();
    EXPECT_FALSE(openai::oauth::expiring(std::nullopt, at));
    EXPECT_FALSE(openai::oauth::expiring(at + 61s, at));
    EXPECT_FALSE(openai::oauth::expiring(at + 60s + 1ns, at));
    EXPECT_TRUE(openai::oauth::expiring(at + 60s, at));
    EXPECT_TRUE(openai::oauth::expiring(at + 59s, at));
    EXPECT_TRUE(openai::oauth::expiring(at - 1h, at));
}

TEST_F(OpenAiRefresh, UsesTheStoredTokenWhileItLasts) {
    store->login(old_token, "refresh-1");
    EXPECT_EQ(openai::oauth::access_token(provider).value(), old_token) << "no expiry: used as is";
    store->login(old_token, "refresh-1", now() + 1h);
    EXPECT_EQ(openai::oauth::access_token(provider).value(), old_token);
    EXPECT_EQ(service.count(Service::Token), 0u);
}

TEST_F(OpenAiRefresh, RenewsAnExpiringToken) {
    store->login(old_token, "refresh-1", now() + 30s);
    service.on(Service::Token, support::tokens_answer(new_token, std::nullopt, 3600));
    EXPECT_EQ(openai::oauth::access_token(provider).value(), new_token);

    auto sent = service.received(Service::Token);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "grant_type=refresh_token&refresh_token=refresh-1&client_id="
              "app_EMoamEEZ73f0CkXaXp7hrann");
    auto saved = store->oauth();
    EXPECT_EQ(saved.access_token, new_token);
    EXPECT_EQ(saved.refresh_token, "refresh-1") << "kept when the answer brings none";
    ASSERT_TRUE(saved.expires_at);
    EXPECT_GT(*saved.expires_at, now() + 3500s);
    EXPECT_EQ(store->method(), "chatgpt") << "a refresh keeps the login method";
    EXPECT_TRUE(warnings.empty());
}

TEST_F(OpenAiRefresh, NamesWhatIsMissing) {
    EXPECT_EQ(openai::oauth::access_token(provider).error().message(), "not logged in to OpenAI");
    auto work = support::provider_for(service, store).with_account("work");
    EXPECT_EQ(openai::oauth::access_token(work).error().message(),
              "not logged in to OpenAI account `work`");

    store->login(old_token, std::nullopt, now() - 1s, "work");
    EXPECT_EQ(openai::oauth::access_token(work).error().message(),
              "OpenAI account `work` access token has expired and cannot be refreshed");
    store->login(old_token, std::nullopt, now() - 1s);
    EXPECT_EQ(openai::oauth::access_token(provider).error().message(),
              "OpenAI access token has expired and cannot be refreshed");
    EXPECT_EQ(service.count(Service::Token), 0u);

    ASSERT_TRUE(
        store->save_credential("openai", std::nullopt, "api-key", Credential::ApiToken{"sk-x"}));
    auto api_key = openai::oauth::access_token(provider);
    ASSERT_FALSE(api_key);
    EXPECT_EQ(api_key.error().message(), "OpenAI credential is not an OAuth token");
}

TEST_F(OpenAiRefresh, ConcurrentCallersShareOneRefresh) {
    store->login(old_token, "refresh-1");
    service.on(Service::Token, support::tokens_answer(new_token, "refresh-2"));
    // Hold the first refresh in flight so that the second caller waits for it.
    service.before_token([] { std::this_thread::sleep_for(100ms); });

    std::optional<std::string> first, second;
    std::thread a([&] { first = openai::oauth::refresh(provider, old_token).value(); });
    std::thread b([&] { second = openai::oauth::refresh(provider, old_token).value(); });
    a.join();
    b.join();
    EXPECT_EQ(first, new_token);
    EXPECT_EQ(second, new_token);
    EXPECT_EQ(service.count(Service::Token), 1u);
    EXPECT_EQ(store->oauth().refresh_token, "refresh-2");

    // A caller holding a stale token after the refresh gets the new one without a request.
    EXPECT_EQ(openai::oauth::refresh(provider, old_token).value(), new_token);
    EXPECT_EQ(service.count(Service::Token), 1u);
}

TEST_F(OpenAiRefresh, NothingToRefreshWith) {
    store->login(old_token);
    auto refreshed = openai::oauth::refresh(provider, old_token);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, std::nullopt);
    EXPECT_EQ(service.count(Service::Token), 0u);
}

TEST_F(OpenAiRefresh, AdoptsATokenAnotherProcessStored) {
    store->login(old_token, "refresh-1");
    std::string theirs = support::access_token("theirs");
    service.on(Service::Token, {400, R"({"error":"refresh_token_reused"})"});
    service.before_token([&] { store->login(theirs, "refresh-theirs"); });
    EXPECT_EQ(openai::oauth::refresh(provider, old_token).value(), theirs);

    // Without such a token the failure is the answer; the stored credential stays.
    service.before_token(nullptr);
    store->login(old_token, "refresh-1");
    service.on(Service::Token, {400, R"({"error":"invalid_grant"})"});
    auto failed = openai::oauth::refresh(provider, old_token);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "OpenAI authorization server returned 400 Bad Request: invalid_grant");
    EXPECT_EQ(store->oauth().access_token, old_token);

    service.on(Service::Token, {400, R"({"error":"invalid_request"})"});
    EXPECT_FALSE(openai::oauth::refresh(provider, old_token));
}

TEST_F(OpenAiRefresh, RetriesAFailedSaveBriefly) {
    store->login(old_token, "refresh-1");
    service.on(Service::Token, support::tokens_answer(new_token, "refresh-2"));
    store->failing_saves = 1;
    EXPECT_EQ(openai::oauth::refresh(provider, old_token).value(), new_token);
    EXPECT_EQ(store->oauth().access_token, new_token);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(OpenAiRefresh, KeepsAnUnsavedCredentialForTheProcess) {
    store->login(old_token, "refresh-1");
    service.on(Service::Token, support::tokens_answer(new_token, "refresh-2"));
    store->failing_saves = 1'000;
    EXPECT_EQ(openai::oauth::refresh(provider, old_token).value(), new_token)
        << "the old refresh token is spent: the new one is used anyway";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "could not save the refreshed OpenAI login, so it is kept only until korvel exits: "
              "the disk is full");
    for (const auto& secret : {new_token, std::string("refresh-2"), old_token})
        EXPECT_THAT(warnings[0], ::testing::Not(::testing::HasSubstr(secret)));
    EXPECT_EQ(store->oauth().access_token, old_token);

    // Later requests use the kept credential, and another provider of the same store does too.
    EXPECT_EQ(openai::oauth::access_token(provider).value(), new_token);
    auto other = support::provider_for(service, store);
    EXPECT_EQ(openai::oauth::access_token(other).value(), new_token);
    EXPECT_EQ(service.count(Service::Token), 1u);

    // Once the store works again, the kept credential is saved on its next use.
    store->failing_saves = 0;
    EXPECT_EQ(openai::oauth::access_token(provider).value(), new_token);
    EXPECT_EQ(store->oauth().access_token, new_token);
    EXPECT_EQ(store->oauth().refresh_token, "refresh-2");
    EXPECT_EQ(store->method(), "chatgpt");

    // A store of its own knows nothing of it.
    auto fresh = std::make_shared<support::Store>();
    auto elsewhere = support::provider_for(service, fresh);
    EXPECT_EQ(openai::oauth::access_token(elsewhere).error().message(), "not logged in to OpenAI");
}

}  // namespace
