// `korvel run` against loopback fakes of the ChatGPT back end and of OpenRouter.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using binary::Home;
using binary::json_lines;
using binary::korvel;
using core::provider::Credential;
using namespace std::chrono_literals;

// The events' last completion, or null.
nlohmann::json completion(const std::string& events) {
    // The emptiness check has to come first, since `back()` of an empty list is undefined. A
    // stream whose last line is of another type also gives null, so callers assert `is_object()`
    // before they look inside.
    auto all = json_lines(events);
    if (all.empty() || all.back()["type"] != "completion") return nullptr;
    return all.back();
}

// A home logged in to a ChatGPT account whose requests go to a fake of the ChatGPT back end,
// which lists the catalogue of `support::catalogue()`.
struct ChatGpt {
    Home home;
    support::Service service;
    std::string token;

    ChatGpt() {
        // One expiry serves both the token's own claim and the saved credential, so the two cannot
        // disagree. An hour ahead is far longer than a run of these tests takes, and the token
        // therefore stays valid throughout.
        auto expires = std::chrono::system_clock::now() + 1h;
        auto exp = std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch());
        token = support::access_token("1", "acct-7", static_cast<std::uint64_t>(exp.count()));
        // No refresh token: nothing may ever reach the real authorization server.
        home.log_in("openai", "chatgpt", Credential::OAuth{token, std::nullopt, expires});
        // With titles on, a run could send a request of its own for the title, and the tests that
        // count the requests to the answer endpoint would no longer see exact numbers.
        home.write("config/korvel/korvel.yml", "titles: false\n");
        service.on(support::Service::Models, {200, support::catalogue()});
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        // The base URL is what leads the program to the fake. The client version is fixed here so
        // that the tests can look for the same "9.8.7" in the listing's query and in the
        // User-Agent header.
        return korvel(
            home, std::move(arguments), std::nullopt,
            {{"OPENAI_BASE_URL", service.url()}, {"OPENAI_CODEX_CLIENT_VERSION", "9.8.7"}});
    }
    std::vector<support::Received> responses() const {
        return service.received(support::Service::Responses);
    }
};

TEST(RunAccounts, ChatGptAnswersUnderTheAccountsTokenWithTheVariantsEffort) {
    struct Case {
        std::string variant;
        std::optional<std::string> effort;
    };
    // The variant "default" stands for no effort at all: the request must then leave the `effort`
    // key out, which the empty optional expresses. Each case gets a fresh home and fake, so the
    // count of requests starts at zero.
    for (const auto& [variant, effort] : {Case{"high", "high"}, Case{"default", std::nullopt}}) {
        SCOPED_TRACE(variant);
        ChatGpt fake;
        fake.service.on(support::Service::Responses,
                        support::stream_of(support::fixture("text_answer.sse")));
        auto outcome = fake.run({"run", "-m", "openai/gpt-test:" + variant, "hi"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "Two files: a.txt and b.txt.\n");
        EXPECT_EQ(outcome.err, "");

        auto listings = fake.service.received(support::Service::Models);
        ASSERT_FALSE(listings.empty());
        // The number of listings is left open, but there must be at least one and each has to
        // carry the account's headers. Without the check for emptiness this loop could pass
        // without testing anything.
        for (const auto& listing : listings) {
            EXPECT_EQ(listing.target, "/models?client_version=9.8.7");
            EXPECT_EQ(listing.header("Authorization"), "Bearer " + fake.token);
            EXPECT_EQ(listing.header("ChatGPT-Account-ID"), "acct-7");
        }

        auto responses = fake.responses();
        // Exactly one request is expected for a one-step answer; a repeated or additional request
        // would fail here. The assertion also guards the index below.
        ASSERT_EQ(responses.size(), 1u);
        const auto& request = responses[0];
        EXPECT_EQ(request.header("Authorization"), "Bearer " + fake.token);
        EXPECT_EQ(request.header("ChatGPT-Account-ID"), "acct-7");
        EXPECT_EQ(request.header("originator"), "codex_cli_rs");
        EXPECT_TRUE(request.header("User-Agent").starts_with("codex_cli_rs/9.8.7 "))
            << request.header("User-Agent");
        EXPECT_EQ(request.header("Accept"), "text/event-stream");
        auto body = nlohmann::json::parse(request.body);
        EXPECT_EQ(body["model"], "gpt-test");
        EXPECT_EQ(body["instructions"], "You are a coding agent.");
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["parallel_tool_calls"], true);
        EXPECT_FALSE(body["tools"].empty());
        if (effort)
            EXPECT_EQ(body["reasoning"]["effort"], *effort);
        else
            EXPECT_FALSE(body["reasoning"].contains("effort")) << body["reasoning"];
        ASSERT_FALSE(body["input"].empty());
        // The search is for `"hi"` with its quotes in the serialized item, so the prompt must be a
        // complete JSON string there and not just a part of a longer one, wherever in the item it
        // is nested.
        EXPECT_NE(body["input"].back().dump().find(R"("hi")"), std::string::npos)
            << body["input"].back();
    }
}

TEST(RunAccounts, ChatGptEventsEndWithTheUsageOfTheAnswer) {
    ChatGpt fake;
    fake.service.on(support::Service::Responses,
                    support::stream_of(support::fixture("text_answer.sse")));
    auto outcome =
        fake.run({"run", "--format", "events", "-m", "openai/gpt-test:low", "--no-tools", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto last = completion(outcome.out);
    ASSERT_TRUE(last.is_object()) << outcome.out;
    // The usage asserted below splits the input: cached tokens are counted apart, so 1200 - 1000
    // leaves 200 as `input`. The 12 reasoning tokens are not taken off the 40 of `output`.
    EXPECT_FALSE(last.contains("error")) << last;
    EXPECT_EQ(last["info"]["stop_reason"], "end_turn") << last;
    // 1200 tokens in, 1000 of them read from the cache; 40 out, 12 of them reasoning.
    EXPECT_EQ(last["usage"], nlohmann::json({{"input", 200},
                                             {"output", 40},
                                             {"cache_read", 1000},
                                             {"cache_write", 0},
                                             {"reasoning", 12}}));
    // For this provider `--no-tools` sends an empty `tools` array, whereas the OpenRouter request
    // leaves the key out altogether.
    EXPECT_EQ(nlohmann::json::parse(fake.responses().at(0).body)["tools"], nlohmann::json::array());
}

TEST(RunAccounts, ChatGptToolCallIsRunAndItsResultSentBack) {
    ChatGpt fake;
    fake.home.write("work/a.txt", "alpha\n");
    fake.home.write("work/b.txt", "beta\n");
    // The order of these two calls matters: the first request is answered with the tool call, and
    // the second, which brings the tool's result, with the closing text.
    fake.service.on(support::Service::Responses,
                    support::stream_of(support::fixture("tool_call_answer.sse")));
    fake.service.on(support::Service::Responses,
                    support::stream_of(support::fixture("text_answer.sse")));
    auto outcome = fake.run({"run", "-m", "openai/gpt-test:high", "list the files"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Two files: a.txt and b.txt.\n");

    auto responses = fake.responses();
    // One request leads to the tool call and a second one returns its result. Only the second body
    // is examined, because it holds the conversation including what the tool found.
    ASSERT_EQ(responses.size(), 2u);
    auto input = nlohmann::json::parse(responses[1].body)["input"];
    nlohmann::json reasoning, call, output;
    // The last item of each type is kept. If one of them is missing, its variable stays null, and
    // `value()` on a null JSON value throws, so the test fails in that case too.
    for (const auto& item : input) {
        if (item.value("type", "") == "reasoning") reasoning = item;
        if (item.value("type", "") == "function_call") call = item;
        if (item.value("type", "") == "function_call_output") output = item;
    }
    // The reasoning goes back as the service sent it, then the call and the files it found.
    EXPECT_EQ(reasoning.value("encrypted_content", ""), "gAAAAB-opaque") << input;
    // The call and its output are tied together by the same `call_id`; both have to repeat the
    // "call_7" under which the model asked.
    EXPECT_EQ(call.value("call_id", ""), "call_7") << input;
    EXPECT_EQ(call.value("name", ""), "fs_glob") << input;
    EXPECT_EQ(output.value("call_id", ""), "call_7") << input;
    // The result is searched in serialized form, so the check does not depend on whether the
    // output is a string or a structured list.
    auto result = output["output"].dump();
    EXPECT_NE(result.find("a.txt"), std::string::npos) << result;
    EXPECT_NE(result.find("b.txt"), std::string::npos) << result;
}

TEST(RunAccounts, ChatGptModelWithoutTheVariantFailsBeforeAsking) {
    ChatGpt fake;
    auto outcome = fake.run({"run", "-m", "openai/gpt-test:medium", "hi"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: openai: model `gpt-test` does not support variant `medium`\n");
    // The refusal must happen before a request for an answer goes out. Only that endpoint is
    // checked; a listing of the models may still have been requested.
    EXPECT_TRUE(fake.responses().empty());
}

// OpenRouter's API under "/api/v1": each path (without the query) answers with the answer set
// for it, or a 404, and every request is kept. The provider's own test fake lives in a namespace
// that the Anthropic fake of the other tests of this program uses too, so it cannot join them.
class OpenRouterApi {
  public:
    OpenRouterApi() {
        // The handler runs on the server's threads while a test may call `on` or `received` from
        // its own, so the shared maps and lists are touched under the mutex. It captures `this`,
        // which ties the object to its address.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            support::Answer answer{404, R"({"error":{"message":"no such endpoint"}})"};
            {
                // The lock covers recording the request and copying the answer out. The response
                // is then filled from that copy, after the lock is released, so a later `on`
                // cannot change it halfway.
                std::lock_guard lock(mutex_);
                received_.push_back(
                    {request.method, request.target, request.headers, request.body});
                // `path` comes without the query, so "/api/v1/models?supported_parameters=tools"
                // finds the answer set for "models". The recorded `target` keeps the query for the
                // tests to check.
                if (auto it = answers_.find(request.path); it != answers_.end())
                    answer = it->second;
            }
            response.status = answer.status;
            for (const auto& [name, value] : answer.headers)
                response.set_header(name, value);
            response.set_content(answer.body, answer.content_type);
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url("/api/v1"); }
    void on(const std::string& path, support::Answer answer) {
        std::lock_guard lock(mutex_);
        // Setting a path again replaces its answer, and an answer is not used up by a request: it
        // is repeated until replaced.
        answers_.insert_or_assign("/api/v1/" + path, std::move(answer));
    }
    std::vector<support::Received> received(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<support::Received> found;
        // The target is cut at the '?' before comparing. Without a query `find` returns `npos`,
        // and `substr` then yields the whole target. Matches are returned in order of arrival, as
        // copies.
        for (const auto& request : received_)
            if (request.target.substr(0, request.target.find('?')) == "/api/v1/" + path)
                found.push_back(request);
        return found;
    }

  private:
    // Mutable because `received` is const and still has to lock.
    mutable std::mutex mutex_;
    std::map<std::string, support::Answer> answers_;
    std::vector<support::Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// A text answer in two pieces, then the usage: 100 tokens in (60 read from the cache), 7 out
// (2 of them reasoning) for $0.00125.
const std::string openrouter_answer = R"(: OPENROUTER PROCESSING

data: {"id":"gen-1","model":"acme/coder-test","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"Hello"},"finish_reason":null}]}

data: {"id":"gen-1","model":"acme/coder-test","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":" from OpenRouter."},"finish_reason":null}]}

data: {"id":"gen-1","model":"acme/coder-test","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":"stop"}]}

data: {"id":"gen-1","model":"acme/coder-test","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":100,"completion_tokens":7,"total_tokens":107,"cost":0.00125,"prompt_tokens_details":{"cached_tokens":60},"completion_tokens_details":{"reasoning_tokens":2}}}

data: [DONE]

)";

// A home logged in to OpenRouter with a key, whose requests go to the fake, which lists one
// tool-capable model with the efforts low and high.
struct OpenRouter {
    Home home;
    OpenRouterApi api;

    OpenRouter() {
        home.log_in("openrouter", "sk-or-test");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        // Only "low" and "high" are offered as efforts, and the tests use these or "default".
        api.on("models", {200, R"({"data":[{"id":"acme/coder-test","context_length":200000,
                        "reasoning":{"supported_efforts":["low","high"]},
                        "top_provider":{"context_length":128000,"max_completion_tokens":16000}}]})"});
        api.on("chat/completions", support::stream_of(openrouter_answer));
    }

    binary::Outcome run(std::vector<std::string> arguments) {
        // The base URL includes "/api/v1", the prefix under which `on` files its answers; a base
        // without it would meet the fake's 404.
        return korvel(home, std::move(arguments), std::nullopt,
                      {{"OPENROUTER_BASE_URL", api.base()}});
    }
};

TEST(RunAccounts, OpenRouterAnswersUnderTheSavedKey) {
    OpenRouter fake;
    auto outcome = fake.run({"run", "-m", "openrouter/acme/coder-test:high", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello from OpenRouter.\n");
    EXPECT_EQ(outcome.err, "");

    auto listings = fake.api.received("models");
    ASSERT_FALSE(listings.empty());
    for (const auto& listing : listings) {
        // The query restricts the listing to models that can use tools.
        EXPECT_EQ(listing.target, "/api/v1/models?supported_parameters=tools");
        EXPECT_EQ(listing.header("Authorization"), "Bearer sk-or-test");
    }
    auto completions = fake.api.received("chat/completions");
    ASSERT_EQ(completions.size(), 1u);
    const auto& request = completions[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-or-test");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body["model"], "acme/coder-test");
    // The whole object is compared, so `reasoning` must hold the effort and nothing else.
    EXPECT_EQ(body["reasoning"], nlohmann::json({{"effort", "high"}}));
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body["tools"].empty());
    ASSERT_FALSE(body["messages"].empty());
    EXPECT_EQ(body["messages"].front()["role"], "system");
    // The system prompt comes first and the user's text last; messages in between would not
    // disturb the test.
    const auto& prompt = body["messages"].back();
    EXPECT_EQ(prompt["role"], "user");
    EXPECT_NE(prompt["content"].dump().find(R"("hi")"), std::string::npos) << prompt;
}

TEST(RunAccounts, OpenRouterEventsEndWithTheUsageAndCostOfTheAnswer) {
    OpenRouter fake;
    auto outcome = fake.run({"run", "--format", "events", "-m",
                             "openrouter/acme/coder-test:default", "--no-tools", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto last = completion(outcome.out);
    ASSERT_TRUE(last.is_object()) << outcome.out;
    EXPECT_FALSE(last.contains("error")) << last;
    EXPECT_EQ(last["info"]["stop_reason"], "end_turn") << last;
    EXPECT_EQ(last["info"]["model"], "acme/coder-test") << last;
    const auto& usage = last["usage"];
    // Of the 100 prompt tokens 60 came from the cache, which leaves 40 as fresh input; the 2
    // reasoning tokens remain part of the 7 of output.
    EXPECT_EQ(usage["input"], 40) << usage;
    EXPECT_EQ(usage["cache_read"], 60) << usage;
    EXPECT_EQ(usage["cache_write"], 0) << usage;
    EXPECT_EQ(usage["output"], 7) << usage;
    EXPECT_EQ(usage["reasoning"], 2) << usage;
    // The fallback 0.0 turns a missing cost into a failed comparison instead of an exception.
    EXPECT_DOUBLE_EQ(usage.value("cost", 0.0), 0.00125) << usage;

    auto body = nlohmann::json::parse(fake.api.received("chat/completions").at(0).body);
    EXPECT_FALSE(body.contains("reasoning")) << "the default variant asks for no effort";
    EXPECT_FALSE(body.contains("tools"));
}

}  // namespace
