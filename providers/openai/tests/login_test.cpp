#include "providers/openai/oauth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/common/form.hpp"
#include "providers/common/pkce.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openai/tests/support.hpp"
#include "providers/openai/url.hpp"

namespace {

using core::provider::Credential;
using core::provider::LoginItem;
using core::provider::LoginMethod;
using core::provider::LoginStep;
using core::provider::ModelProviderError;
using support::Service;

constexpr const char* client_id = "app_EMoamEEZ73f0CkXaXp7hrann";

std::string value_of(const openai::url::Pairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return "";
}

class OpenAiLogin : public ::testing::Test {
  protected:
    // A login whose browser answers with `answer(url)`.
    core::IteratorPtr<LoginItem> start(std::function<std::string(const std::string&)> answer) {
        auto login = provider.login(
            "chatgpt", LoginMethod::Browser{
                           [this, answer](const std::string& url) -> core::Result<std::string> {
                               shown = url;
                               ++opened;
                               return answer(url);
                           }});
        if (!login) throw std::runtime_error(login.error().message());
        return std::move(*login);
    }

    // The browser's redirect back with the login's state and the code.
    static std::string redirect_for(const std::string& url, const std::string& code = "the-code") {
        auto pairs = openai::url::Url::parse(url)->query_pairs();
        return "http://localhost:1455/auth/callback?code=" + code +
               "&scope=openid&state=" + value_of(pairs, "state");
    }

    Service service;
    std::shared_ptr<support::Store> store = std::make_shared<support::Store>();
    openai::OpenAi provider = support::provider_for(service, store);
    std::string shown;
    int opened = 0;
};

TEST_F(OpenAiLogin, OffersTheChatGptAccount) {
    auto methods = provider.login_methods();
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].id, "chatgpt");
    EXPECT_EQ(methods[0].label, "ChatGPT account");
    EXPECT_TRUE(methods[0].browser);

    auto unknown = provider.login("api-key", LoginMethod::Browser{});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "unknown OpenAI login method `api-key` (available: chatgpt)");
    auto key = provider.login("chatgpt", LoginMethod::Secret{"sk-secret"});
    ASSERT_FALSE(key);
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Config>(key.error().kind));
    EXPECT_EQ(key.error().message(), "OpenAI only supports logging in with OAuth");
}

TEST_F(OpenAiLogin, SendsNothingBeforeTheFirstPull) {
    auto steps = start([](const std::string&) { return ""; });
    steps.reset();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(service.count(Service::Token), 0u);
}

TEST_F(OpenAiLogin, AuthorizesWithPkceAndExchangesTheCode) {
    std::string access = support::access_token("new", "acct-1", 2'000'000'000);
    service.on(Service::Token, support::tokens_answer(access, "refresh-1"));
    auto steps = start([](const std::string& url) { return redirect_for(url); });

    auto first = steps->next();
    ASSERT_TRUE(first && *first) << (first ? first->error().message() : "ended");
    EXPECT_EQ(**first, LoginStep::ExchangingCode);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(service.count(Service::Token), 0u) << "the exchange waits for the next pull";

    // The authorization URL: the ten pairs in their order.
    auto url = openai::url::Url::parse(shown);
    ASSERT_TRUE(url);
    auto pairs = url->query_pairs();
    std::vector<std::string> names;
    for (const auto& [name, value] : pairs)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                         "code_challenge_method", "id_token_add_organizations",
                         "codex_cli_simplified_flow", "state", "originator"}));
    std::string state = value_of(pairs, "state");
    std::string challenge = value_of(pairs, "code_challenge");
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(shown, service.url() + "/oauth/authorize?response_type=code&client_id=" + client_id +
                         "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
                         "&scope=openid+profile+email+offline_access&code_challenge=" +
                         challenge +
                         "&code_challenge_method=S256&id_token_add_organizations=true"
                         "&codex_cli_simplified_flow=true&state=" +
                         state + "&originator=codex_cli_rs");

    EXPECT_FALSE(steps->next()) << "the exchange succeeded and the login is complete";
    EXPECT_FALSE(steps->next());

    auto sent = service.received(Service::Token);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent[0].has_header("Authorization"));
    auto form = provider_common::form::parse(sent[0].body);
    std::string verifier = value_of(form, "code_verifier");
    EXPECT_EQ(verifier.size(), 86u);
    EXPECT_EQ(provider_common::pkce::challenge(verifier), challenge);
    EXPECT_EQ(sent[0].body,
              "grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F"
              "localhost%3A1455%2Fauth%2Fcallback&client_id=" +
                  std::string(client_id) + "&code_verifier=" + verifier);

    auto saved = store->oauth();
    EXPECT_EQ(saved.access_token, access);
    EXPECT_EQ(saved.refresh_token, "refresh-1");
    EXPECT_EQ(saved.expires_at, core::Time{} + std::chrono::seconds(2'000'000'000))
        << "without expires_in the token's exp decides";
    EXPECT_EQ(store->method(), "chatgpt");
}

TEST_F(OpenAiLogin, EachLoginHasItsOwnVerifierAndState) {
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        auto steps = start([](const std::string&) { return ""; });
        steps->next();
        urls.push_back(shown);
    }
    EXPECT_NE(urls[0], urls[1]);
}

TEST_F(OpenAiLogin, ExpiresInWinsOverTheTokensExpiry) {
    service.on(Service::Token,
               support::tokens_answer(support::access_token("n", "a", 2'000'000'000), {}, 600));
    auto before = std::chrono::system_clock::now();
    auto steps = start([](const std::string& url) { return redirect_for(url); });
    ASSERT_TRUE(steps->next().value());
    EXPECT_FALSE(steps->next());
    auto expires = store->oauth().expires_at;
    ASSERT_TRUE(expires);
    // The store keeps whole seconds.
    EXPECT_GE(*expires, before + std::chrono::seconds(599));
    EXPECT_LE(*expires, std::chrono::system_clock::now() + std::chrono::seconds(600));
    EXPECT_EQ(store->oauth().refresh_token, std::nullopt);

    service.on(Service::Token, support::tokens_answer(support::access_token("m")));
    auto again = start([](const std::string& url) { return redirect_for(url); });
    ASSERT_TRUE(again->next().value());
    EXPECT_FALSE(again->next());
    EXPECT_EQ(store->oauth().expires_at, std::nullopt) << "a token without expiry never expires";
}

TEST_F(OpenAiLogin, FailedStepsEndTheLogin) {
    struct Case {
        support::Answer answer;
        std::string message;
    };
    std::string long_body = "  " + std::string(498, 'x') + "\xc3\xa9\xc3\xa9" + "rest";
    for (const Case& c : std::vector<Case>{
             {{400, R"({"error":"invalid_grant","error_description":"Code expired."})"},
              "OpenAI authorization server returned 400 Bad Request: Code expired."},
             {{400, R"({"error":{"message":"nested","code":"x"}})"},
              "OpenAI authorization server returned 400 Bad Request: nested"},
             {{400, long_body, "text/plain"},
              "OpenAI authorization server returned 400 Bad Request: " + std::string(498, 'x') +
                  "\xc3\xa9\xc3\xa9"},
             {{403, "", "text/plain"}, "OpenAI authorization server returned 403 Forbidden"},
             {{200, nlohmann::json({{"access_token", support::jwt({{"sub", "x"}})}}).dump()},
              "OpenAI access token does not contain ChatGPT OAuth account claims"},
         }) {
        service.on(Service::Token, c.answer);
        auto steps = start([](const std::string& url) { return redirect_for(url); });
        ASSERT_TRUE(steps->next().value());
        auto failed = steps->next();
        ASSERT_TRUE(failed && !*failed);
        EXPECT_EQ(failed->error().message(), c.message);
        EXPECT_FALSE(steps->next());
    }
    auto nothing = store->load_credential("openai", std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing) << "a failed exchange stores nothing";

    auto refused = start([](const std::string&) {
        return "http://localhost:1455/auth/callback?error=access_denied";
    });
    auto first = refused->next();
    ASSERT_TRUE(first && !*first);
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Response>(first->error().kind));
    EXPECT_EQ(first->error().message(), "OpenAI authorization failed: access_denied");
    EXPECT_FALSE(refused->next()) << "no code: the iterator ends";

    auto login = provider.login("chatgpt", LoginMethod::Browser{[](const std::string&) {
                                    return core::Result<std::string>(core::fail("no browser here"));
                                }});
    ASSERT_TRUE(login);
    auto failed = (*login)->next();
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error().message(), "no browser here");
    EXPECT_EQ(service.count(Service::Token), 5u);
}

TEST_F(OpenAiLogin, StoreFailuresAreReported) {
    service.on(Service::Token, support::tokens_answer(support::access_token("n")));
    store->failing_saves = 1;
    auto steps = start([](const std::string& url) { return redirect_for(url); });
    ASSERT_TRUE(steps->next().value());
    auto failed = steps->next();
    ASSERT_TRUE(failed && !*failed);
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Config>(failed->error().kind));
    EXPECT_EQ(failed->error().message(), "the disk is full");
}

TEST(OpenAiAuthorizationCode, ReadsWhatTheBrowserOrTheUserGave) {
    struct Case {
        std::string answer;
        std::string code;
    };
    for (const Case& c : std::vector<Case>{
             {"  bare-code  ", "bare-code"},
             {"http://localhost:1455/auth/callback?code=c1&state=st", "c1"},
             {"https://elsewhere.example/cb?state=st&code=c%2B2+x", "c+2 x"},
             {"code=c3&state=st", "c3"},
             {"??code=c4&state=st", "c4"},
             {"http://localhost:1455/auth/callback?state=st&code=first&code=second", "first"},
         }) {
        auto code = openai::oauth::authorization_code(c.answer, "st");
        ASSERT_TRUE(code) << c.answer << ": " << code.error().message();
        EXPECT_EQ(*code, c.code);
    }
}

TEST(OpenAiAuthorizationCode, RefusesAnswersOfOtherLogins) {
    using Kind = std::size_t;
    constexpr Kind config = 0, response = 4;
    struct Case {
        std::string answer;
        Kind kind;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {" \n ", config, "no OpenAI authorization code was given"},
             {"code=c&state=other", config,
              "OpenAI authorization response does not belong to this login"},
             {"code=c", config, "OpenAI authorization response does not belong to this login"},
             {"state=st", config, "OpenAI authorization response has no code"},
             {"state=st&code=", config, "OpenAI authorization response has no code"},
             {"error=access_denied&error_description=The+user+said+no&code=c&state=st", response,
              "OpenAI authorization failed: The user said no"},
             {"error=server_error&state=other", response,
              "OpenAI authorization failed: server_error"},
         }) {
        auto code = openai::oauth::authorization_code(c.answer, "st");
        ASSERT_FALSE(code) << c.answer;
        EXPECT_EQ(code.error().kind.index(), c.kind) << c.answer;
        EXPECT_EQ(code.error().message(), c.message);
    }
    auto invalid = openai::oauth::authorization_code("http://", "st");
    ASSERT_FALSE(invalid);
    EXPECT_THAT(invalid.error().message(), ::testing::StartsWith("invalid OpenAI redirect URL: "));
}

TEST_F(OpenAiLogin, TokenErrorsKeepTheirCode) {
    service.on(Service::Token, {400, R"({"error":"invalid_grant"})"});
    auto failed = openai::oauth::request_tokens(provider, {{"grant_type", "refresh_token"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "invalid_grant");
    EXPECT_EQ(failed.error().error.message(),
              "OpenAI authorization server returned 400 Bad Request: invalid_grant");

    service.on(Service::Token, {401, R"({"error":{"code":"refresh_token_reused"}})"});
    failed = openai::oauth::request_tokens(provider, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "refresh_token_reused");

    service.on(Service::Token, {503, R"({"error":"temporarily_unavailable"})"});
    failed = openai::oauth::request_tokens(provider, {});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(support::is_retryable(failed.error().error));
}

TEST_F(OpenAiLogin, TokenAnswersThatDoNotParseNameNoToken) {
    struct Case {
        std::string body;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"access_token":5})", "invalid type at line 1 column 17"},
             {R"({"access_token":"eyJhY2Nlc3Mi","expires_in":"eyJzZWNyZXQi"})",
              "invalid type at line 1 column 58"},
             {R"({"refresh_token":"eyJzZWNyZXQi"})",
              "missing field `access_token` at line 1 column 32"},
             {R"({"access_token":"a","access_token":"b"})",
              "duplicate field `access_token` at line 1 column 34"},
             {R"({"access_token":"eyJhY2Nlc3Mi",)",
              "EOF while parsing a value at line 1 column 31"},
         }) {
        service.on(Service::Token, {200, c.body});
        auto failed = openai::oauth::request_tokens(provider, {});
        ASSERT_FALSE(failed) << c.body;
        EXPECT_EQ(failed.error().error.message(), "invalid OpenAI token response: " + c.message);
        EXPECT_THAT(failed.error().error.message(), ::testing::Not(::testing::HasSubstr("eyJ")));
    }
}

}  // namespace
