/*
 * Checks how requests are built with the stored key, sent, and how failures become typed errors.
 * Most tests queue an answer on a loopback server, send a GET of "models" through a provider that
 * points at it, and compare the described error as one string, so that class, retry advice, wait
 * and wording are checked together. The tests of error objects and of hidden strings call the
 * parsing functions directly. The remaining tests cover the account's key, the base URL taken from
 * the environment, and reading a body as a single JSON record.
 */
#include "providers/openrouter/send.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.hpp"
#include "platform/tcp.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using core::provider::ModelProviderError;

// The error of one GET of "models" that the fake answers with `answer`.
std::string failure_of(fake::Answer answer) {
    // The server lives in this object, so it has to stay in scope until the answer has been read.
    fake::OpenRouterApi api;
    api.on("models", std::move(answer));
    auto provider = fake::provider_for(api, fake::logged_in_store());
    auto request = provider.request("GET", "models");
    EXPECT_TRUE(request);
    auto response = openrouter::send(provider.client(), std::move(*request));
    // No expected text equals this word, so a request that succeeds by mistake shows up as a
    // mismatch.
    if (response) return "success";
    return fake::describe(response.error());
}

// The `limit_source` in the metadata is what sets this 402 apart from one for missing credits.
constexpr const char* in_flight_body =
    R"({"error":{"message":"Too many requests in flight","code":402,)"
    R"("metadata":{"limit_source":"openrouter_in_flight_budget"}}})";

TEST(Send, DescribesFailedAnswersAndClassifiesThem) {
    struct Case {
        fake::Answer answer;
        std::string expected;
    };
    // An answer is status, body, content type and headers. A `retry-after` of 3 appears as 3000ms,
    // but only where the error is retryable. The message is taken from the error object, then from
    // a top-level `message`, then from a bare string, and otherwise the trimmed body stands in.
    // The request ID prefers `x-generation-id` and falls back to `x-request-id` when the first is
    // empty or not ASCII.
    const std::vector<Case> cases = {
        {{429,
          R"({"error":{"message":"Rate limit exceeded","metadata":{"provider_name":"Alpha",)"
          R"("raw":"  slow down  "}}})",
          "application/json",
          {{"x-generation-id", "gen-1"}}},
         "retryable api 429 OpenRouter API returned 429 Too Many Requests: Rate limit exceeded "
         "(provider: Alpha): slow down (request ID: gen-1)"},
        // OpenRouter's budget of requests in flight frees up: retried after the header's wait.
        {{402, in_flight_body, "application/json", {{"retry-after", "3"}}},
         "retryable(3000ms) api 402 OpenRouter API returned 402 Payment Required: Too many "
         "requests in flight"},
        {{402, in_flight_body, "application/json", {}},
         "retryable api 402 OpenRouter API returned 402 Payment Required: Too many requests in "
         "flight"},
        // The same body with another status, or another limit, is classified by the status.
        {{400, in_flight_body, "application/json", {{"retry-after", "3"}}},
         "api 400 OpenRouter API returned 400 Bad Request: Too many requests in flight"},
        {{402,
          R"({"error":{"message":"Insufficient credits","metadata":{"limit_source":"credits"}}})",
          "application/json",
          {{"retry-after", "3"}}},
         "api 402 OpenRouter API returned 402 Payment Required: Insufficient credits"},
        {{500, "", "text/plain", {}},
         "retryable api 500 OpenRouter API returned 500 Internal Server Error"},
        {{400, R"({"message":"only a message"})", "application/json", {}},
         "api 400 OpenRouter API returned 400 Bad Request: only a message"},
        {{400, R"("a bare string")", "application/json", {}},
         "api 400 OpenRouter API returned 400 Bad Request: a bare string"},
        {{400, "  {\"error\":{\"code\":7}}\n", "application/json", {}},
         "api 400 OpenRouter API returned 400 Bad Request: {\"error\":{\"code\":7}}"},
        {{404, "not here", "text/plain", {{"x-generation-id", ""}, {"x-request-id", "req-9"}}},
         "api 404 OpenRouter API returned 404 Not Found: not here (request ID: req-9)"},
        {{404,
          "not here",
          "text/plain",
          {{"x-generation-id", "g\xC3\xA9n"}, {"x-request-id", "req-9"}}},
         "api 404 OpenRouter API returned 404 Not Found: not here (request ID: req-9)"},
        {{599, "", "text/plain", {}}, "api 599 OpenRouter API returned 599 <unknown status code>"},
    };
    // Each case gets a server of its own, so no answer or recorded request carries over to the
    // next.
    for (const auto& c : cases)
        EXPECT_EQ(failure_of(c.answer), c.expected) << c.answer.body;
}

TEST(Send, ReadsTheMessageOfAnErrorObject) {
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    };
    // Longer than the 500 characters that are kept of the raw detail.
    std::string long_raw(600, 'x');
    // The raw detail is trimmed if it is a string and written as compact JSON otherwise, so 12
    // gives "m: 12"; null or blank detail and an empty provider name add nothing. The message
    // itself is not trimmed. Without a message in an error object there is no result at all, which
    // lets the caller choose another text.
    const std::vector<Case> cases = {
        {R"({"error":{"message":"m","metadata":{"raw":{"b":1,"a":[1,2]}}}})",
         R"(m: {"a":[1,2],"b":1})"},
        {R"({"error":{"message":"m","metadata":{"raw":null,"provider_name":""}}})", "m"},
        {R"({"error":{"message":"m","metadata":{"raw":" \n ","provider_name":"P"}}})",
         "m (provider: P)"},
        {R"({"error":{"message":" kept as is ","metadata":"not an object"}})", " kept as is "},
        {R"({"error":{"message":"m","metadata":{"raw":12}}})", "m: 12"},
        {R"({"error":{"code":1}})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"(["m"])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openrouter::error_message(nlohmann::json::parse(c.body)), c.expected) << c.body;

    auto cut = openrouter::error_message(
        {{"error", {{"message", "m"}, {"metadata", {{"raw", long_raw}}}}}});
    EXPECT_EQ(cut, "m: " + std::string(500, 'x'));
    // The limit applies to the written JSON, not to the string inside it: the object is 608
    // characters long with its braces, key and quotes, and 500 of them follow the three characters
    // of "m: ".
    auto cut_json = openrouter::error_message(
        {{"error", {{"message", "m"}, {"metadata", {{"raw", {{"k", long_raw}}}}}}}});
    EXPECT_EQ(cut_json->size(), 3u + 500u);
}

TEST(Send, ARefusedConnectionIsARetryableTransportError) {
    // The listener obtains a free port from the system and closes at the end of the inner block,
    // so nothing listens there when the request goes out. The port has to be copied out before
    // that.
    std::uint16_t port = 0;
    {
        auto listener = platform::tcp::Listener::loopback();
        ASSERT_TRUE(listener);
        port = listener->port();
    }
    // A proxy in between could answer for the closed port, and the refusal would then arrive as an
    // HTTP status.
    loopback::bypass_proxies();
    auto provider = openrouter::OpenRouter::with_endpoints(
        fake::logged_in_store(), {fmt::format("http://127.0.0.1:{}/api/v1", port), "http://x/"});
    ASSERT_TRUE(provider);
    auto response = openrouter::send(provider->client(), *provider->request("GET", "models"));
    ASSERT_FALSE(response);
    // Only the start is compared; the rest of the text is left open.
    EXPECT_TRUE(fake::describe(response.error()).starts_with("retryable transport "))
        << fake::describe(response.error());
}

TEST(Provider, LoadsTheKeyOfItsAccountForEveryRequest) {
    fake::OpenRouterApi api;
    auto store = fake::memory_store();
    auto provider = fake::provider_for(api, store);

    // The store is still empty, so building the request fails before anything is sent.
    EXPECT_EQ(fake::describe(provider.request("GET", "models").error()),
              "config not logged in to OpenRouter");
    // A named account is part of the message, which tells the user which login is absent.
    auto work = fake::provider_for(api, store).with_account("work");
    EXPECT_EQ(fake::describe(work.request("GET", "models").error()),
              "config not logged in to OpenRouter account `work`");

    // A key saved later is used without rebuilding the provider.
    fake::save(*store, "openrouter", "work", "api-key", fake::Credential::ApiToken{"sk-or-work"});
    auto request = work.request("GET", "models?supported_parameters=tools");
    ASSERT_TRUE(request);
    // The path is appended after a slash and its query is kept as given.
    EXPECT_EQ(request->url, api.base() + "/models?supported_parameters=tools");
    EXPECT_EQ(request->headers.find("Authorization"), "Bearer sk-or-work");

    // The default account now has a credential of the wrong kind. The provider built at the start
    // sees it, and reports this differently from having no credential.
    fake::save(*store, "openrouter", std::nullopt, "oauth",
               fake::Credential::OAuth{"access", {}, {}});
    EXPECT_EQ(fake::describe(provider.request("GET", "models").error()),
              "config OpenRouter credential is not an API key");
    // An error of the store comes through with its own message and is not mistaken for a missing
    // login.
    auto locked =
        fake::provider_for(api, std::make_shared<fake::FailingStore>("the store is locked"));
    EXPECT_EQ(fake::describe(locked.request("GET", "models").error()),
              "config the store is locked");
}

// Remembers the variable when the fixture is constructed, before the test body changes it, and
// puts it back in `TearDown`, which GoogleTest also runs after a failed assertion. Without that,
// later tests of the same process would see the changed address.
class BaseUrlFromEnvironment : public ::testing::Test {
  protected:
    void TearDown() override { platform::env::set("OPENROUTER_BASE_URL", saved_); }
    std::optional<std::string> saved_ = platform::env::get("OPENROUTER_BASE_URL");
};

TEST_F(BaseUrlFromEnvironment, IsTrimmedOrRefusedWhenBlank) {
    fake::OpenRouterApi api;
    // Outer spaces and both slashes at the end must go; otherwise joining the path would give
    // "///models" in the address.
    platform::env::set("OPENROUTER_BASE_URL", "  " + api.base() + "//  ");
    auto provider = openrouter::OpenRouter::from_env(fake::logged_in_store());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->base_url(), api.base());
    // A real request shows that the cleaned address works, beyond comparing equal.
    api.on("models", {200, "{}"});
    ASSERT_TRUE(openrouter::send(provider->client(), *provider->request("GET", "models")));
    EXPECT_EQ(api.received("models").size(), 1u);

    // A variable that is set but blank is an error and does not fall back to the default address.
    platform::env::set("OPENROUTER_BASE_URL", " \t ");
    auto blank = openrouter::OpenRouter::from_env(fake::logged_in_store());
    ASSERT_FALSE(blank);
    EXPECT_EQ(fake::describe(blank.error()), "config OpenRouter base URL cannot be empty");

    // The byte 0xFF can't occur in UTF-8. Such a value is treated as if the variable were not set,
    // so the default address applies.
    platform::env::set("OPENROUTER_BASE_URL", "http://\xFF/");
    auto invalid = openrouter::OpenRouter::from_env(fake::logged_in_store());
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->base_url(), openrouter::default_base_url);
}

TEST(Json, ReadsTheWholeBodyAsOneRecord) {
    fake::OpenRouterApi api;
    // The object ends at column 11 and is a valid record by itself; the stray x after the space is
    // at column 13, where the error points.
    api.on("models", {200, R"({"data":[]} x)"});
    auto provider = fake::provider_for(api, fake::logged_in_store());
    auto response = openrouter::send(provider.client(), *provider.request("GET", "models"));
    ASSERT_TRUE(response);
    struct Record {
        std::vector<std::string> data;
    };
    // The form matches the object in the body, which leaves the trailing text as the only possible
    // fault.
    constexpr auto form = core::json::record<Record>(
        "struct Record",
        core::json::required("data", &Record::data, core::json::list(core::json::text)));
    auto read = openrouter::json(std::move(*response), form);
    ASSERT_FALSE(read);
    EXPECT_EQ(fake::describe(read.error()),
              "response invalid OpenRouter response: trailing characters at line 1 column 13");
}

TEST(Json, HidesTheStringsOfAnswersThatCarryCredentials) {
    // The parser's message quotes the offending value, which here looks like a key. Hidden removes
    // the quoted string and keeps the type, the expectation and the position; Quoted leaves the
    // message whole.
    auto fault = core::json::Fault{R"(invalid type: string "sk-or-secret", expected struct Key)",
                                   core::json::Position{1, 14},
                                   {}};
    EXPECT_EQ(fake::describe(openrouter::invalid_response(fault, openrouter::Values::Hidden)),
              "response invalid OpenRouter response: invalid type: string, expected struct Key at "
              "line 1 column 14");
    EXPECT_EQ(fake::describe(openrouter::invalid_response(fault, openrouter::Values::Quoted)),
              "response invalid OpenRouter response: invalid type: string \"sk-or-secret\", "
              "expected struct Key at line 1 column 14");
}

}  // namespace
