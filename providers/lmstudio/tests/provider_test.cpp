/*
 * Exercises the provider from its environment variables to the events it yields, against servers
 * on the loopback address. An `Environment` sets the base URL and token, `from_env` builds a
 * provider from them, and `invoke` sends a one-prompt session and describes the events as text.
 * Tests compare those texts and the requests that the fake server recorded. Raw servers stand in
 * where the exchange must stall or break off, and a closed port where nothing may answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "providers/lmstudio/lmstudio.hpp"
#include "providers/lmstudio/tests/support.hpp"

namespace {

using namespace fake;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::EndsWith;
using testing::HasSubstr;

lmstudio::LmStudio from_env() {
    auto provider = lmstudio::LmStudio::from_env();
    EXPECT_TRUE(provider) << provider.error().message();
    return std::move(*provider);
}

// The events of one invocation of a one-prompt session, described.
std::vector<std::string> invoke(lmstudio::LmStudio& provider, std::string variant = "on") {
    auto events = provider.invoke({"qwen-test", std::move(variant)}, session_of({prompt("hi")}),
                                  std::nullopt, {}, [] { return false; });
    return describe(pull_all(std::move(events)));
}

// A blank line ends each server-sent event, so the one after [DONE] belongs to the data. The
// second chunk has no delta and brings the finish reason and the token counts.
constexpr std::string_view answer =
    R"(data: {"model":"qwen-test","choices":[{"delta":{"content":"hello"}}]}

data: {"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}}

data: [DONE]

)";

TEST(LmStudioProvider, TakesItsBaseUrlAndTokenFromTheEnvironment) {
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> token;
        std::string url;  // of a request, or the error
        std::string authorization;
    };
    // The second base loses its outer blanks and trailing slashes but keeps the path `x`. The byte
    // 0xff is not valid UTF-8, so the default is taken, and a token of only blanks gives no
    // header. "//" is not empty, yet nothing of it is left once the slashes are gone.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "http://localhost:1234/v1/models", ""},
        {" http://127.0.0.1:9/x// ", " tok ", "http://127.0.0.1:9/x/v1/models", "Bearer tok"},
        {"\xff", " \t\n", "http://localhost:1234/v1/models", ""},
        {"", std::nullopt, "config LM Studio base URL cannot be empty", ""},
        {"//", std::nullopt, "config LM Studio base URL cannot be empty", ""},
    };
    for (const auto& c : cases) {
        Environment env(c.base, c.token);
        auto provider = lmstudio::LmStudio::from_env();
        if (!provider) {
            EXPECT_EQ(describe(provider.error()), c.url);
            continue;
        }
        auto request = provider->request("GET", "v1/models");
        EXPECT_EQ(request.url, c.url);
        auto authorization = request.headers.find("Authorization");
        EXPECT_EQ(std::string(authorization.value_or("")), c.authorization) << c.url;
    }
    auto defaults = lmstudio::LmStudio::with_defaults();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->base_url(), "http://localhost:1234");
    EXPECT_EQ(std::move(*defaults).with_api_token("  k ").api_token(), "k");
}

TEST(LmStudioProvider, ProbesForAnyAnswerWithoutTheToken) {
    LmStudioServer running;
    running.on("api/v1/models", {200, R"({"models":[]})"});
    LmStudioServer locked;
    locked.on("api/v1/models", {401, R"({"error":"token required"})"});
    // Holds the connection for up to 4 seconds, longer than the probe's limit of 2, so the
    // client's limit has to end the wait.
    loopback::RawServer silent([](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 4s);  // accepts and never answers
    });
    struct Case {
        std::string base;
        bool answer;
        std::chrono::milliseconds within;
    };
    // The 401 counts as a running server. The last case may take the 2-second limit plus 100 ms;
    // the others must be well within it.
    const Case cases[] = {
        {running.base(), true, 1000ms},
        {locked.base() + "/", true, 1000ms},
        {fmt::format("http://127.0.0.1:{}", closed_port()), false, 1000ms},
        {silent.url(""), false, 2100ms},
    };
    for (const auto& c : cases) {
        // A token is set so that its absence from the probe below means something.
        Environment env(c.base, "secret");
        auto start = Clock::now();
        auto probed = lmstudio::is_configured();
        auto took = Clock::now() - start;
        ASSERT_TRUE(probed) << c.base << ": " << probed.error().message();
        EXPECT_EQ(*probed, c.answer) << c.base;
        EXPECT_LT(took, c.within) << c.base;
    }
    for (const auto* server : {&running, &locked}) {
        auto probes = server->received("api/v1/models");
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].method, "GET");
        EXPECT_EQ(probes[0].header("User-Agent"), "korvel/0.0.87");
        EXPECT_FALSE(probes[0].has("Authorization"));
    }
}

TEST(LmStudioProvider, AnEmptyVariableAnswersAtOnceWhileAMeaninglessOneFails) {
    {
        Environment env("", std::nullopt);
        auto start = Clock::now();
        // An expected equals a plain value only when it holds one, so an error would fail here
        // too.
        EXPECT_EQ(lmstudio::is_configured(), false);
        EXPECT_LT(Clock::now() - start, 50ms);
    }
    // Set and not empty, so the shortcut does not apply; stripping the slash leaves no address,
    // which is an error rather than false.
    Environment env("/", std::nullopt);
    auto probed = lmstudio::is_configured();
    ASSERT_FALSE(probed);
    EXPECT_EQ(describe(probed.error()), "config LM Studio base URL cannot be empty");
}

TEST(LmStudioProvider, StreamsAnAnswerWithTheTokenAndTheReasoningEffort) {
    LmStudioServer server;
    server.on("v1/chat/completions", event_stream(std::string(answer)));
    Environment env(server.base(), " tok ");
    auto provider = from_env();
    // The name comes from the first chunk, the counts 3 and 1 from the second, and "stop" is
    // reported as `end_turn`.
    EXPECT_EQ(invoke(provider),
              (std::vector<std::string>{"invocation lmstudio/qwen-test:on", "text hello",
                                        "completion stop=end_turn model=qwen-test [in 3 out 1 cr "
                                        "0 cw 0 rs 0]"}));
    auto sent = server.received("v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "korvel/0.0.87");
    // Compared as exact text, so key order counts too. The variant "on" goes out as the effort
    // "medium".
    EXPECT_EQ(
        sent[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"qwen-test",)"
        R"("reasoning_effort":"medium","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(LmStudioProvider, ReportsAFailedExchangeInTheCompletion) {
    LmStudioServer server;
    server.on("v1/chat/completions", {401, ""});
    // A blank token is no token, so the request goes out without the header and the 401 comes with
    // the hint at the variable.
    Environment env(server.base(), "   ");
    auto provider = from_env();
    auto events = invoke(provider);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "invocation lmstudio/qwen-test:on");
    EXPECT_EQ(events[1],
              "completion error=api 401 LM Studio API returned 401 Unauthorized (set LM_API_TOKEN "
              "to an API token of the server)");
    EXPECT_FALSE(server.received("v1/chat/completions")[0].has("Authorization"));

    // The hint at starting the server comes only when no connection was made.
    Environment closed(fmt::format("http://127.0.0.1:{}", closed_port()), std::nullopt);
    auto nothing = from_env();
    auto refused = invoke(nothing);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_THAT(refused[1], EndsWith(" (is the server running? start it with `lms server start`)"));
    // Promises ten bytes and sends none, so the exchange fails after a connection was made.
    loopback::RawServer cut([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    });
    Environment broken(cut.url(""), std::nullopt);
    auto dropped = from_env();
    auto events_after = invoke(dropped);
    ASSERT_FALSE(events_after.empty());
    EXPECT_THAT(events_after.back(), HasSubstr("error="));
    EXPECT_THAT(events_after.back(), testing::Not(HasSubstr("is the server running")));
}

TEST(LmStudioProvider, NeverSendsATokenThatWouldForgeHeaders) {
    LmStudioServer server;
    // Copied as it is into a header, this would add a second header line.
    Environment env(server.base(), "tok\r\nX-Forged: 1");
    auto provider = from_env();
    auto events = invoke(provider);
    ASSERT_EQ(events.size(), 2u);
    // The error names the header but not the token's content, and it is not marked retryable, as
    // the same token would be refused again.
    EXPECT_THAT(events[1], HasSubstr("`Authorization`"));
    EXPECT_THAT(events[1], testing::Not(HasSubstr("Forged")));
    EXPECT_THAT(events[1], testing::Not(HasSubstr("retryable")));
    EXPECT_TRUE(server.received("v1/chat/completions").empty());
}

TEST(LmStudioProvider, StatusAnswersNameTheServersMessage) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: a success
    };
    // 299 still counts as success and 300 does not. The server's message is taken from
    // `error.message`, a plain `error` or `message`; with none of them the trimmed body is shown.
    // Of these statuses only 500 is retryable.
    const Case cases[] = {
        {299, "data: [DONE]\n\n", ""},
        {300, "", "api 300 LM Studio API returned 300 Multiple Choices"},
        {500, "", "retryable api 500 LM Studio API returned 500 Internal Server Error"},
        {400, R"({"error":{"message":"bad model"}})",
         "api 400 LM Studio API returned 400 Bad Request: bad model"},
        {400, R"({"error":"bad"})", "api 400 LM Studio API returned 400 Bad Request: bad"},
        {400, R"({"message":"worse"})", "api 400 LM Studio API returned 400 Bad Request: worse"},
        {400, R"( {"error":{"code":1}} )",
         R"(api 400 LM Studio API returned 400 Bad Request: {"error":{"code":1}})"},
    };
    for (const auto& c : cases) {
        LmStudioServer server;
        server.on("v1/chat/completions", {c.status, c.body, "text/event-stream", {}});
        Environment env(server.base(), std::nullopt);
        auto provider = from_env();
        auto events = invoke(provider);
        ASSERT_EQ(events.size(), 2u);
        // The 299 body holds [DONE] without a finish reason, which is reported as an unfinished
        // answer.
        if (c.error.empty())
            EXPECT_THAT(events[1], HasSubstr("stream ended before completion")) << c.status;
        else
            EXPECT_EQ(events[1], "completion error=" + c.error) << c.status;
    }
}

TEST(LmStudioProvider, NeedsNoLogin) {
    auto provider = lmstudio::LmStudio::with_defaults();
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->login_methods().empty());
    // Refused even with a secret at hand; the error tells how to set the server up instead.
    auto login = provider->login("api-key", core::provider::LoginMethod::Secret{"key"});
    ASSERT_FALSE(login);
    EXPECT_EQ(describe(login.error()),
              "config LM Studio needs no login; start its server with `lms server start`, and set "
              "LM_API_TOKEN when it requires authentication");
}

}  // namespace
