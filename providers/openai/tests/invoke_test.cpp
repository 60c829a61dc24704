#include <gtest/gtest.h>

#include <atomic>

#include "providers/openai/openai.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using support::Service;
using V = std::vector<std::string>;

class OpenAiInvoke : public ::testing::Test {
  protected:
    void SetUp() override {
        service.on(Service::Models, {200, support::catalogue()});
        store->login(token);
    }

    std::vector<Event> invoke(const core::session::Session& session,
                              core::provider::ModelInfo model = support::model(),
                              std::optional<std::string> system = std::nullopt) {
        return support::pull_all(provider.invoke(model, session, system, {}, nullptr));
    }

    Service service;
    std::shared_ptr<support::Store> store = std::make_shared<support::Store>();
    openai::OpenAi provider = support::provider_for(service, store);
    std::string token = support::access_token("first");
    core::session::Session hello = support::session_of({support::prompt("hello")});
};

TEST_F(OpenAiInvoke, SendsTheFixtureBodyAndStreamsTheAnswer) {
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    auto model = support::model("gpt-test", "high");
    model.fast = true;
    auto events = support::pull_all(provider.invoke(model, support::fixture_session(), "Be brief.",
                                                    support::fixture_tools(), nullptr));
    EXPECT_EQ(support::described(events), (V{"invocation openai gpt-test high", "text Two files:",
                                             "text  a.txt and b.txt.", "completion end_turn"}));
    const auto& done = std::get<Event::Completion>(events.back().kind);
    EXPECT_EQ(done.info.model, "gpt-test-2025-01");
    EXPECT_EQ(done.info.request_id, "req_1");
    EXPECT_EQ(std::get<Event::Response>(events[1].kind).usage, core::session::Usage{})
        << "usage comes with the completed event";
    EXPECT_EQ(done.usage, (core::session::Usage{200, 40, 1000, 0, 12, std::nullopt}));

    auto sent = service.received(Service::Responses);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, support::fixture("request_body.json"));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent[0].header("ChatGPT-Account-ID"), "acct-1");
    EXPECT_EQ(sent[0].header("originator"), "codex_cli_rs");
    EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("OpenAI-Beta"), "responses=experimental");
    EXPECT_EQ(sent[0].header("session-id"), "s1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "codex_cli_rs/1.2.3 (korvel/0.0.87)");
    EXPECT_FALSE(sent[0].has_header("X-OpenAI-Fedramp"));

    auto listing = service.received(Service::Models);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].target, "/models?client_version=1.2.3");
}

TEST_F(OpenAiInvoke, StreamsToolCallsWithTheirReasoning) {
    service.on(Service::Responses, support::stream_of(support::fixture("tool_call_answer.sse")));
    auto events = invoke(hello);
    EXPECT_EQ(
        support::described(events),
        (V{"invocation openai gpt-test default", "thinking Need the file", "thinking  list.",
           R"(state openai {"encrypted_content":"gAAAAB-opaque","id":"rs_9","summary":[{"text":"Need the file list.","type":"summary_text"}]})",
           "call call_7 fs_glob", R"(arguments call_7 {"pattern":"*.txt"})",
           "completion tool_use"}));
}

TEST_F(OpenAiInvoke, ReportsAnEmptySessionAfterCheckingTheLogin) {
    auto empty = support::session_of({Event::ToolStart{"x"}});
    auto events = invoke(empty, support::model(), "system prompts do not count");
    EXPECT_EQ(support::described(events),
              (V{"invocation openai gpt-test default",
                 "completion error cannot invoke an OpenAI model with an empty session"}));
    EXPECT_TRUE(
        std::holds_alternative<ModelProviderError::Request>(support::final_error(events)->kind));
    const auto& failed = std::get<Event::Completion>(events.back().kind);
    EXPECT_EQ(failed.info, core::session::ResponseInfo{});
    EXPECT_EQ(failed.usage, core::session::Usage{});
    EXPECT_EQ(service.count(Service::Models), 1u) << "the model is looked up first";
    EXPECT_EQ(service.count(Service::Responses), 0u);

    auto no_login = std::make_shared<support::Store>();
    auto logged_out = support::provider_for(service, no_login);
    auto refused = support::pull_all(logged_out.invoke(support::model(), empty, {}, {}, nullptr));
    EXPECT_EQ(support::described(refused).back(), "completion error not logged in to OpenAI");
}

TEST_F(OpenAiInvoke, PutsTheSystemPromptFirst) {
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    invoke(support::session_of({support::prompt("hello")}, ""), support::model(), "");
    auto sent = service.received(Service::Responses);
    ASSERT_EQ(sent.size(), 1u);
    auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["input"][0]["role"], "developer");
    EXPECT_EQ(body["input"][0]["content"][0]["text"], "");
    EXPECT_EQ(body["input"][1]["content"][0]["text"], "hello");
    EXPECT_FALSE(body.contains("prompt_cache_key")) << "the session is not saved yet";
    EXPECT_FALSE(sent[0].has_header("session-id"));
}

TEST_F(OpenAiInvoke, ChecksModelAndVariant) {
    service.on(
        Service::Models,
        {200, R"({"models":[{"slug":"gpt-plain","base_instructions":"p"},{"slug":"mute"}]})"});
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    struct Case {
        core::provider::ModelInfo model;
        std::string last;
    };
    for (const Case& c : std::vector<Case>{
             {support::model("gpt-plain", "low"),
              "completion error model `gpt-plain` does not support variant `low`"},
             {support::model("nope"), "completion error unknown OpenAI model `nope`"},
             {support::model("mute"),
              "completion error model `mute` did not provide invocation instructions"},
             {support::model("gpt-plain", "default"), "completion end_turn"},
         })
        EXPECT_EQ(support::described(invoke(hello, c.model)).back(), c.last);
    EXPECT_EQ(service.count(Service::Responses), 1u);
}

TEST_F(OpenAiInvoke, FetchesTheCatalogueOnlyForModelsItLacks) {
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    ASSERT_TRUE(provider.list_models());
    EXPECT_EQ(service.count(Service::Models), 1u);
    invoke(hello, support::model("gpt-test"));
    invoke(hello, support::model("gpt-plain"));
    EXPECT_EQ(service.count(Service::Models), 1u) << "listed models come from the cache";
    invoke(hello, support::model("brand-new"));
    EXPECT_EQ(service.count(Service::Models), 2u) << "a missing model fetches the catalogue once";
}

TEST_F(OpenAiInvoke, ResendsTheSameBodyOnceAfterARefreshedToken) {
    store->login(token, "refresh-1");
    std::string renewed = support::access_token("second");
    service.on(Service::Token, support::tokens_answer(renewed, "refresh-2", 3600));
    service.on(Service::Responses, {401, R"({"error":{"message":"token expired"}})"});
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));

    auto events = invoke(support::fixture_session());
    EXPECT_EQ(support::described(events).back(), "completion end_turn");
    auto sent = service.received(Service::Responses);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body) << "byte for byte";
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + renewed);
    EXPECT_EQ(service.count(Service::Token), 1u);
    EXPECT_EQ(store->oauth().access_token, renewed);
    EXPECT_EQ(store->oauth().refresh_token, "refresh-2");
}

TEST_F(OpenAiInvoke, ReportsASecondRefusalWithoutAnotherRefresh) {
    store->login(token, "refresh-1");
    service.on(Service::Token, support::tokens_answer(support::access_token("second")));
    service.on(Service::Responses, {401, R"({"error":{"message":"no access"}})"});
    auto events = invoke(hello);
    EXPECT_EQ(support::described(events).back(),
              "completion error OpenAI Codex API returned 401 Unauthorized: no access");
    const auto& error = *support::final_error(events);
    EXPECT_EQ(std::get<ModelProviderError::Api>(error.kind).status, 401);
    EXPECT_EQ(service.count(Service::Responses), 2u);
    EXPECT_EQ(service.count(Service::Token), 1u);
}

TEST_F(OpenAiInvoke, ReportsARefusalWhenNothingCanRefresh) {
    service.on(Service::Responses, {401, R"({"error":{"message":"no access"}})"});
    auto events = invoke(hello);
    EXPECT_EQ(support::described(events).back(),
              "completion error OpenAI Codex API returned 401 Unauthorized: no access");
    EXPECT_EQ(service.count(Service::Responses), 1u);
    EXPECT_EQ(service.count(Service::Token), 0u);
}

TEST_F(OpenAiInvoke, AnAnswerCutShortIsRetryable) {
    service.on(Service::Responses, support::stream_of(support::fixture("cut_short.sse")));
    auto events = invoke(hello);
    EXPECT_EQ(support::described(events),
              (V{"invocation openai gpt-test default", "text I was say",
                 "completion retryable error OpenAI response stream ended before completion"}));
}

TEST_F(OpenAiInvoke, ServiceFailuresEndTheSequence) {
    service.on(Service::Responses, {503,
                                    R"({"error":{"message":"overloaded"}})",
                                    "application/json",
                                    {{"x-request-id", "req_9"}}});
    auto events = invoke(hello);
    EXPECT_EQ(support::described(events).back(),
              "completion retryable error OpenAI Codex API returned 503 Service Unavailable: "
              "overloaded (request ID: req_9)");

    service.on(Service::Responses, {200, "{}", "application/json"});
    EXPECT_EQ(support::described(invoke(hello)).back(),
              "completion error OpenAI returned application/json instead of an event stream: {}");
}

TEST_F(OpenAiInvoke, StopsWhenInterrupted) {
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    std::atomic<bool> stop = false;
    auto events = provider.invoke(support::model(), hello, {}, {}, [&] { return stop.load(); });
    ASSERT_TRUE(events->next());  // the invocation event
    stop = true;
    EXPECT_FALSE(events->next());
    EXPECT_EQ(service.count(Service::Responses), 0u);
    EXPECT_EQ(service.count(Service::Models), 0u);

    // Interrupted while streaming: no completion.
    stop = false;
    int pulls = 0;
    auto streaming = provider.invoke(support::model(), hello, {}, {}, [&] { return stop.load(); });
    std::vector<Event> seen;
    while (auto event = streaming->next()) {
        seen.push_back(std::move(*event));
        if (++pulls == 2) stop = true;
    }
    EXPECT_EQ(support::described(seen),
              (V{"invocation openai gpt-test default", "text Two files:"}));
}

TEST_F(OpenAiInvoke, RefusesClaimsThatWouldForgeHeaders) {
    store->login(support::access_token("x", "acct\r\nX-Injected: 1"));
    auto events = invoke(hello);
    const auto* error = support::final_error(events);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(support::is_retryable(*error));
    EXPECT_THAT(error->message(), ::testing::HasSubstr("line break"));
    EXPECT_EQ(service.count(Service::Models), 0u) << "nothing is sent";
    EXPECT_EQ(service.count(Service::Responses), 0u);
}

TEST_F(OpenAiInvoke, SendsTheFedrampFlag) {
    store->login(support::access_token("f", "acct-f", std::nullopt, true));
    service.on(Service::Responses, support::stream_of(support::fixture("text_answer.sse")));
    invoke(hello);
    auto sent = service.received(Service::Responses);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-OpenAI-Fedramp"), "true");
    EXPECT_EQ(sent[0].header("ChatGPT-Account-ID"), "acct-f");
}

}  // namespace
