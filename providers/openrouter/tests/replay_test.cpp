/*
 * Checks how an answer that the user cut off is turned back into chat messages for the next
 * request. A helper builds a session around the given answer items and returns the messages, which
 * the tests address by position: the first prompt, then the assistant turn if one is left, then a
 * tool message if a call was sent back, then the follow-up prompt. One table fixes when an
 * unfinished tool call goes back as a call and when it becomes plain text. A second table checks,
 * without any session, which reasoning details are fit to be sent back.
 */
#include "providers/openrouter/replay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"
#include "providers/openrouter/messages.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using core::session::Event;
using namespace fake;
namespace interrupted = provider_common::history::interrupted;

// The exact content of the tool message that answers a call sent back without having run.
constexpr const char* not_run =
    R"({"error":"the user interrupted the response before the tool ran"})";

// The messages after an answer of `invoked` was interrupted during `items`, when `model` is
// invoked next; a result recorded later for the call and a new prompt follow the interruption.
std::vector<nlohmann::json> replayed(std::string invoked, std::string model,
                                     std::vector<Event> items, bool late_result = true) {
    // The first prompt becomes message 0 and the answer message 1, which the tests index directly.
    std::vector<Event> events{prompt("q"), invocation(std::move(invoked))};
    for (auto& item : items)
        events.push_back(std::move(item));
    events.push_back(Event::Interrupt{});
    // The result carries the ID "c1", the same one the tests give to their calls, so it really
    // belongs to the interrupted call. Tests whose items hold no call pass false, as a result
    // would then have no call to refer to.
    if (late_result) events.push_back(result("c1", "late"));
    events.push_back(prompt("go on"));
    auto messages = openrouter::messages(session_of(std::move(events)), model);
    // A failure is recorded here and an empty list returned, so that a test asserting the size
    // first stops before it indexes into the list.
    EXPECT_TRUE(messages) << describe(messages.error());
    return messages ? *messages : std::vector<nlohmann::json>{};
}

// One encrypted reasoning detail whose `id` names the tool call it signs. The table below passes
// "c1" for the call it records and "c9" for a call that does not exist.
std::string signature(std::string_view id) {
    return fmt::format(
        R"([{{"data":"enc","format":"google-gemini-v1","id":"{}","type":"reasoning.encrypted"}}])",
        id);
}

// A text detail with a signature; the last test of this file shows that this format is refused
// without one.
const std::string anthropic_details =
    R"([{"format":"anthropic-claude-v1","signature":"sig","text":"t","type":"reasoning.text"}])";

TEST(Replay, DecidesWhichInterruptedCallsGoBackAsCalls) {
    struct Case {
        std::string name;
        std::string invoked;
        std::string model;
        std::vector<Event> extra;  // before the call
        // True if the call goes back in `tool_calls`, false if it is written into the text of the
        // answer.
        bool stays;
        // True if the recorded provider state goes back as `reasoning_details`.
        bool keeps_state;
    };
    // Neighbouring rows differ in one point. A signature helps only when it names the call and the
    // answering Gemini model is asked again: "c1" passes, "c9" does not, and neither does "c1"
    // once another model is next. State that can't be sent back turns the call into text even for
    // a model that needs no signature.
    const std::vector<Case> cases = {
        {"same model", "openai/gpt-5", "openai/gpt-5", {}, true, false},
        {"another model", "openai/gpt-5", "x-ai/grok-4", {}, true, false},
        {"routed by the service", "openai/gpt-5", "openrouter/auto", {}, false, false},
        {"routed by a tilde", "~openai/gpt-5", "~openai/gpt-5", {}, false, false},
        {"Gemini with the call's signature",
         "google/gemini-3-pro",
         "google/gemini-3-pro",
         {state(signature("c1"))},
         true,
         true},
        {"Gemini with another call's signature",
         "google/gemini-3-pro",
         "google/gemini-3-pro",
         {state(signature("c9"))},
         false,
         false},
        {"Gemini without signatures",
         "google/gemini-3-pro",
         "google/gemini-3-pro",
         {},
         false,
         false},
        {"Gemini 2 without signatures",
         "google/gemini-2.5-pro",
         "google/gemini-2.5-pro",
         {},
         true,
         false},
        {"Gemini answer, other model next",
         "google/gemini-3-pro",
         "openai/gpt-5",
         {state(signature("c1"))},
         false,
         false},
        {"Gemini signature seen by another model",
         "openai/gpt-5",
         "openai/gpt-5",
         {state(signature("c1"))},
         false,
         false},
        {"state that cannot be replayed",
         "openai/gpt-5",
         "openai/gpt-5",
         {state(R"([{"type":"reasoning.text","text":"a"}])")},
         false,
         false},
        {"Anthropic thinking without details",
         "anthropic/claude-sonnet-4",
         "anthropic/claude-sonnet-4",
         {thinking("t")},
         false,
         false},
        {"Anthropic thinking with details",
         "anthropic/claude-sonnet-4",
         "anthropic/claude-sonnet-4",
         {thinking("t"), state(anthropic_details)},
         true,
         true},
        {"thinking of another family",
         "deepseek/deepseek-r1",
         "deepseek/deepseek-r1",
         {thinking("t")},
         true,
         false},
    };
    for (const auto& c : cases) {
        // The extra events go before the call, since the state or thinking was received first.
        std::vector<Event> items = c.extra;
        items.push_back(call("c1", "fs_read"));
        items.push_back(arguments("c1", R"({"path":"a"})"));
        auto messages = replayed(c.invoked, c.model, std::move(items));
        // Three is the least possible: prompt, assistant turn, prompt. The check also guards the
        // access to message 1.
        ASSERT_GE(messages.size(), 3u) << c.name;
        const auto& assistant = messages[1];
        EXPECT_EQ(assistant["role"], "assistant") << c.name;
        EXPECT_EQ(assistant.contains("tool_calls"), c.stays) << c.name;
        EXPECT_EQ(assistant.contains("reasoning_details"), c.keeps_state) << c.name;
        // The conversion throws unless `content` is a string, so a null content next to
        // `tool_calls` fails the test too.
        std::string content = assistant["content"];
        // The call must appear in exactly one form: the marker is in the text if and only if
        // `tool_calls` is absent. Both at once would tell the model about the call twice.
        EXPECT_EQ(content.find("[Interrupted tool call; not run]") != std::string::npos, !c.stays)
            << c.name;
        // A call sent back is answered at once; the result recorded later is left out.
        std::size_t expected = c.stays ? 4u : 3u;
        // Four messages are prompt, assistant, tool answer and prompt; without a call sent back
        // there is no tool message, which leaves three.
        ASSERT_EQ(messages.size(), expected) << c.name;
        if (c.stays) {
            EXPECT_EQ(messages[2]["content"], not_run) << c.name;
        }
        EXPECT_EQ(messages.back()["content"], "go on") << c.name;
    }
}

TEST(Replay, WritesTheInterruptedAnswer) {
    std::string args = R"({"path":"a"})";
    auto kept = replayed("openai/gpt-5", "openai/gpt-5",
                         {text("Let me"), call("c1", "fs_read"), arguments("c1", args)});
    // The whole list is compared as text, so an extra field or message fails as well as a wrong
    // value.
    EXPECT_EQ(
        provider_common::json_text::compact(nlohmann::json(kept)),
        R"([{"content":"q","role":"user"},{"content":"Let me\n[Response interrupted by the user.]","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a\"}","name":"fs_read"},"id":"c1","type":"function"}]},)"
        R"({"content":"{\"error\":\"the user interrupted the response before the tool ran\"}","role":"tool","tool_call_id":"c1"},{"content":"go on","role":"user"}])");

    // With a routed model next, the same answer carries its call inside the content, between the
    // text received and the closing notice.
    auto routed = replayed("openai/gpt-5", "openrouter/auto",
                           {text("Let me"), call("c1", "fs_read"), arguments("c1", args)});
    ASSERT_EQ(routed.size(), 3u);
    EXPECT_EQ(routed[1]["content"], "Let me" + interrupted::tool("c1", "fs_read", args) +
                                        "\n[Response interrupted by the user.]");
}

// Adjacent thinking pieces join into one block, "t1" and "+" giving "t1+", while text in between
// starts a new block.
TEST(Replay, PutsThinkingWhereItHappened) {
    auto messages =
        replayed("openai/gpt-5", "openai/gpt-5",
                 {text("A"), thinking("t1"), thinking("+"), text("B"), thinking("t2")}, false);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["content"], "A" + interrupted::thinking("t1+") + "B" +
                                          interrupted::thinking("t2") +
                                          "\n[Response interrupted by the user.]");
    // The thinking is already part of the content here, so sending it as `reasoning` too would
    // repeat it.
    EXPECT_FALSE(messages[1].contains("reasoning"));

    // For this model the thinking goes back in its own field and the content holds nothing but the
    // text and the notice.
    auto deepseek =
        replayed("deepseek/deepseek-r1", "deepseek/deepseek-r1", {thinking("t"), text("A")}, false);
    EXPECT_EQ(deepseek[1]["reasoning"], "t");
    EXPECT_EQ(deepseek[1]["content"], "A\n[Response interrupted by the user.]");
}

TEST(Replay, DropsAnEmptyTurn) {
    // Only an unusable state: nothing to send, and the prompt follows at once.
    auto messages = replayed("openai/gpt-5", "openai/gpt-5", {state("not json")}, false);
    // The two prompts stay separate messages although no assistant turn stands between them.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["content"], "go on");
    // Nothing recorded at all: the interruption is skipped.
    EXPECT_EQ(replayed("openai/gpt-5", "openai/gpt-5", {}, false).size(), 2u);
}

TEST(ReplayableDetails, AcceptsOnlyWhatTheServiceTakesBack) {
    struct Case {
        const char* details;
        bool accepted;
    };
    // Text needs a format that is taken back, and the Anthropic one needs a signature besides.
    // Encrypted data must not be empty, whereas a summary may be empty but must be present. One
    // unfit entry refuses the whole list, as the last row shows.
    const std::vector<Case> cases = {
        {R"([])", false},
        {R"([{"type":"reasoning.text","text":"a"}])", false},
        {R"([{"type":"reasoning.text","text":"a","format":"openai-responses-v1"}])", true},
        {R"([{"type":"reasoning.text","text":"a","format":"anthropic-claude-v1"}])", false},
        {R"([{"type":"reasoning.text","text":"a","format":"anthropic-claude-v1","signature":"s"}])",
         true},
        {R"([{"type":"reasoning.text","text":"a","format":"other-v1","signature":"s"}])", false},
        {R"([{"type":"reasoning.text","text":"a","format":7,"signature":"s"}])", true},
        {R"([{"type":"reasoning.encrypted","data":""}])", false},
        {R"([{"type":"reasoning.encrypted","data":"x","format":"google-gemini-v1"}])", true},
        {R"([{"type":"reasoning.summary","summary":""}])", true},
        {R"([{"type":"reasoning.summary"}])", false},
        {R"([{"type":"reasoning.image"}])", false},
        {R"(["text"])", false},
        {R"([{"type":"reasoning.summary","summary":"s"},{"type":"x"}])", false},
    };
    for (const auto& c : cases) {
        auto details = openrouter::read_details(c.details);
        // Each row must be readable as details; being readable and being replayable are separate
        // questions.
        ASSERT_TRUE(details) << c.details;
        EXPECT_EQ(openrouter::replayable_details(*details), c.accepted) << c.details;
    }
}

}  // namespace
