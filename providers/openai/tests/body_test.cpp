/*
 * Pins down the JSON text of an OpenAI request and checks that building it step by step changes
 * nothing. Small tests look at fields that the model settings, the catalogue record and the
 * session ID decide. The long test turns recorded sessions into text by two paths: prepare_request
 * with a Replays that carries items over between requests, and input with request_body, which
 * carries nothing over. The second path is the reference, so a change to the order of items or to
 * the size limit has to reach both.
 */
#include "providers/openai/body.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/common/json_text.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/common/tests/growing.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/item.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using fake::joined;
using fake::recorded;

// Gives the first model by value, since the parsed catalogue it sits in ends with this call. at(0)
// throws for a catalogue that lists no model.
openai::Model record(std::string_view text) {
    auto models = openai::read_models(text);
    EXPECT_TRUE(models) << models.error().render();
    return models->models.at(0);
}

// The request has one user message and no tools, so bodies differ only through the model, the
// catalogue record or the session ID. An empty ID leaves out the cache key.
nlohmann::json body_for(const core::provider::ModelInfo& model, std::string_view catalogue,
                        std::string session_id = "") {
    openai::Request request{
        std::move(session_id), {openai::message("user", "input_text", "hi")}, {}};
    return openai::request_body(model, record(catalogue), "inst", request);
}

TEST(OpenAiRequestBody, IsTheExactTextForTheFixtureSession) {
    auto items = openai::input(support::fixture_session());
    ASSERT_TRUE(items) << items.error().message();
    // input() turns only the session's events into items; the system prompt is put in front by
    // hand as a developer message.
    items->insert(items->begin(), openai::message("developer", "input_text", "Be brief."));
    openai::Request request{"s1", std::move(*items),
                            openai::tool_definitions(support::fixture_tools())};
    auto model = support::model("gpt-test", "high");
    model.fast = true;
    auto catalogue = openai::read_models(support::catalogue());
    ASSERT_TRUE(catalogue);
    // gpt refers into catalogue, which must therefore stay alive until the body is built.
    const auto& gpt = catalogue->models.at(0);
    std::string text = provider_common::json_text::compact(
        openai::request_body(model, gpt, *gpt.instructions(), request));
    EXPECT_EQ(text, support::fixture("request_body.json"));
}

TEST(OpenAiRequestBody, AddsEffortTierAndCacheKeyOnlyWhenAsked) {
    auto plain = body_for(support::model("m"), R"({"models":[{"slug":"m"}]})");
    EXPECT_EQ(plain["reasoning"], nlohmann::json({{"summary", "auto"}}));
    EXPECT_EQ(plain["parallel_tool_calls"], false);
    EXPECT_EQ(plain["tools"], nlohmann::json::array());
    EXPECT_EQ(plain["tool_choice"], "auto");
    EXPECT_FALSE(plain.contains("service_tier"));
    EXPECT_FALSE(plain.contains("prompt_cache_key"));

    auto fast = support::model("m", "low");
    fast.fast = true;
    // Fast mode is asked for, but "flex" is another tier and "Fast" differs from "fast" in case,
    // so neither counts as an offer.
    auto no_tier = body_for(fast, R"({"models":[{"slug":"m","service_tiers":[{"id":"flex"}],
        "additional_speed_tiers":["Fast"]}]})");
    EXPECT_FALSE(no_tier.contains("service_tier")) << "a model without a fast tier is sent plain";
    EXPECT_EQ(no_tier["reasoning"]["effort"], "low");

    // Lower-case "fast" does count, and goes out under another name: service_tier becomes
    // "priority". The session ID passes unchanged into the cache key.
    auto speed_tier =
        body_for(fast, R"({"models":[{"slug":"m","additional_speed_tiers":["fast"]}]})", "s9");
    EXPECT_EQ(speed_tier["service_tier"], "priority");
    EXPECT_EQ(speed_tier["prompt_cache_key"], "s9");

    auto offered = body_for(support::model("m"),
                            R"({"models":[{"slug":"m","service_tiers":[{"id":"priority"}]}]})");
    EXPECT_FALSE(offered.contains("service_tier")) << "fast mode was not requested";
}

TEST(OpenAiRequestBody, DefinesOneFunctionPerTool) {
    auto definitions = openai::tool_definitions(
        {{"a_tool", "A.", nlohmann::json::object()}, {"b_tool", "B.", {{"type", "object"}}}});
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(
        provider_common::json_text::compact(definitions[0]),
        R"({"description":"A.","name":"a_tool","parameters":{},"strict":false,"type":"function"})");
    EXPECT_EQ(definitions[1]["name"], "b_tool");
}

using core::session::Content;
using core::session::Event;
using core::session::StopReason;
using core::session::ToolOutcome;
using M = core::session::ModelResponse;
using support::completion;
using support::invocation;
using support::prompt;
using support::response;

// What the tests vary besides the session. An absent system prompt means no developer message; the
// check is for presence, so an empty string would still add one.
struct Sent {
    std::optional<std::string> system;
    std::uint64_t limit = provider_common::request_limit::fallback;
};

// The text of the request for the session, built on what `replays` kept when given.
std::string text_of(openai::Replays* replays, const core::session::Session& session,
                    const Sent& sent = {}) {
    auto request = openai::prepare_request(session, sent.system, support::fixture_tools(),
                                           sent.limit, replays);
    // A failure becomes text too, so a test that compares both paths also compares their errors.
    if (!request) return "error: " + request.error().message();
    return openai::request_text(support::model(), record(R"({"models":[{"slug":"gpt-test"}]})"),
                                "inst", *request);
}

// The text of the body object holding every item, the system prompt's first.
std::string whole_text_of(const core::session::Session& session, const Sent& sent) {
    auto tools = support::fixture_tools();
    auto items = openai::input(
        session, provider_common::request_limit::room(sent.limit, sent.system, tools));
    if (!items) return "error: " + items.error().message();
    // input() answers an empty session with an empty list and no error, so the refusal is made
    // here. It must come before the system prompt is inserted, or the list would no longer be
    // empty.
    if (items->empty()) return "error: cannot invoke an OpenAI model with an empty session";
    if (sent.system)
        items->insert(items->begin(), openai::message("developer", "input_text", *sent.system));
    openai::Request request{session.id, std::move(*items), openai::tool_definitions(tools)};
    return provider_common::json_text::compact(openai::request_body(
        support::model(), record(R"({"models":[{"slug":"gpt-test"}]})"), "inst", request));
}

// As a session grows, each request built on what the last one kept is the body built whole,
// byte for byte, whatever the events in between undo, shorten, continue or leave unanswered.
TEST(OpenAiRequestBody, RequestsBuiltOnKeptItemsAreTheWholeBody) {
    auto reasoning = [](std::string id) {
        return response(
            M::ProviderState{"openai", openai::reasoning_state("enc", id, {"hmm"}), std::nullopt});
    };
    // One round of a tool loop: nine events from the invocation to the tool's result. The result
    // is 'x' repeated "read" times and then the ID, so step("a", 3) would yield "xxxa"; the ID
    // keeps the results of different steps apart.
    auto step = [&](std::string id, std::size_t read = 1) {
        return std::vector<Event>{
            invocation(),
            response(M::Thinking{"hmm"}),
            reasoning("r" + id),
            response(M::Text{"reading"}),
            response(M::ToolCall{id, "fs_read"}),
            response(M::ToolArguments{id, R"({"path":"a.txt"})"}),
            completion(std::nullopt, StopReason::of(StopReason::Kind::ToolUse)),
            Event::ToolStart{id},
            Event::ToolResult{id,
                              ToolOutcome::Output{{Content::Text{std::string(read, 'x') + id}}}}};
    };
    // Carries an error as well as a stop reason: the text before such a completion is still
    // replayed, unlike that before a transport error.
    auto cut = completion(core::provider::ModelProviderError::Response{"max_output_tokens"},
                          StopReason::of(StopReason::Kind::MaxTokens));
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::optional<std::uint64_t> room;  // of the history, when it is to be shortened
    };
    // After an interrupt, compaction, rollback or cut answer the history goes on, so items kept
    // from before it meet requests made after it. In the last case four results of 901 characters,
    // 3604 together, stand against a room of 2000.
    std::vector<Case> cases{
        {"steps of a tool loop", joined({{prompt("go")},
                                         step("a"),
                                         step("b"),
                                         step("c"),
                                         {invocation(), response(M::Text{"done"}), completion()}})},
        {"an interrupted answer",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), response(M::Thinking{"so"}), reasoning("rb"),
                  response(M::Text{"half"}), response(M::ToolCall{"b", "fs_read"}),
                  Event::Interrupt{}},
                 {prompt("again")},
                 step("c")})},
        {"a compaction",
         joined({{prompt("go")},
                 step("a"),
                 step("b"),
                 {Event::Compaction{"openai", "gpt-test", "default", "we read", {}}},
                 {prompt("on")},
                 step("c")})},
        {"a rollback", joined({{prompt("go")},
                               step("a"),
                               step("b"),
                               {Event::Rollback{9}},
                               {prompt("other")},
                               step("c")})},
        {"an answer cut at the token limit", joined({{prompt("go")},
                                                     step("a"),
                                                     {invocation(), response(M::Text{"long"}), cut},
                                                     {prompt("on")},
                                                     step("b")})},
        {"a call left unanswered", joined({{prompt("go")},
                                           step("a"),
                                           {invocation(), response(M::ToolCall{"b", "fs_read"}),
                                            response(M::ToolArguments{"b", "{}"}), completion()},
                                           {prompt("on")},
                                           step("c")})},
        {"the model invoked again after its own answer and a failed call",
         joined({{prompt("go"), invocation(), response(M::Text{"a"}), completion(), invocation(),
                  response(M::Text{"b"}),
                  completion(core::provider::ModelProviderError::Transport{"reset"})},
                 step("c")})},
        {"a history shortened to fit",
         joined({{prompt("go")}, step("a", 900), step("b", 900), step("c", 900), step("d", 900)}),
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::optional<std::string> system : {std::optional<std::string>{}, {"Be brief."}}) {
            Sent sent{system};
            // The limit covers the system prompt and the tools too, so their share, fallback -
            // room(fallback), is added to the room wanted for the history. If they took 500, the
            // limit would be 2000 + 500 = 2500, and 2000 would remain.
            if (c.room)
                sent.limit =
                    *c.room + provider_common::request_limit::fallback -
                    provider_common::request_limit::room(provider_common::request_limit::fallback,
                                                         system, support::fixture_tools());
            SCOPED_TRACE(fmt::format("system {}", system.has_value()));
            fake::each_request<openai::Replays>(
                c.events, [&](auto& replays, const core::session::Session& session, std::size_t) {
                    // Only the left side sees replays, so a kept item that no longer fits the
                    // session shows up as a difference.
                    EXPECT_EQ(text_of(&replays, session, sent), whole_text_of(session, sent));
                });
        }
    }

    // What is kept is used, and only for the session it was made of.
    openai::Replays replays;
    auto loop = joined({{prompt("go")}, step("a"), step("b"), step("c")});
    for (std::size_t count = 1; count <= loop.size(); ++count)
        (void)text_of(&replays, recorded(loop, count));
    // Equal texts would also result if nothing were ever kept, so the store itself is looked into.
    // "s1" is the ID that recorded() gives when no third argument names one.
    auto kept = replays.find("s1");
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->marks.size(), 18u);
    // Has as many events as loop, 1 + 3 * 9 = 28, but other contents. It is tried under the ID
    // already kept and under a new one, so neither ID nor length may pass as proof that kept items
    // fit.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(text_of(&replays, session), whole_text_of(session, {}));
    }
}

}  // namespace
