/*
 * Builds request bodies from hand-made sessions and compares them as exact JSON text, so the order
 * of members and messages counts as well as their values. The first tests cover one full request,
 * the optional members, the refusals and the cache marks. The last one grows sessions event by
 * event and demands that a request built with kept Transcripts equals one built from nothing,
 * which makes the plain build the reference for the incremental one.
 */
#include "providers/openrouter/body.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/common/tests/growing.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using fake::joined;
using fake::recorded;

using core::session::Event;
using namespace fake;

// The variant sets the reasoning effort: "high" is sent as an effort of that name, while "default"
// leaves the "reasoning" member out.
core::provider::ModelInfo model(std::string name, std::string variant = "default") {
    return {std::move(name), std::move(variant), std::nullopt, std::nullopt, false, false};
}

// The parsed schema keeps its members sorted by name, so "properties" comes before "type" in the
// expected bodies although it is written the other way round here.
const core::extension::tool::ToolInfo fs_read{
    "fs_read", "Read a file",
    nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")};

// An error is turned into text with the prefix "error: ", so that a refusal can be compared in the
// same way as a body.
std::string body_of(const core::provider::ModelInfo& info, std::vector<Event> events,
                    std::optional<std::string> system = std::nullopt,
                    std::vector<core::extension::tool::ToolInfo> tools = {}) {
    auto body = openrouter::body(info, session_of(std::move(events)), system, tools);
    if (!body) return "error: " + describe(body.error());
    return *body;
}

TEST(Body, IsTheExactRequestOfASession) {
    // This text is spliced unchanged into the expected body. Its members are already in
    // alphabetical order, so it reads the same even if it is parsed and written again.
    const std::string details =
        R"([{"format":"anthropic-claude-v1","signature":"sig","text":"Let me look.","type":"reasoning.text"}])";
    // The prompt becomes two user messages, the text and then the image, whose bytes 1, 2, 3 are
    // "AQID" in base64. The thinking text is not sent on its own; it appears just inside the
    // reasoning details. The text and the JSON of the tool's output are joined by a line break
    // into one string.
    std::vector<Event> events = {
        prompt("Read a.txt", {core::session::File{"image/png", {1, 2, 3}}}),
        invocation("anthropic/claude-sonnet-4"),
        thinking("Let me look."),
        state(details),
        text("Reading."),
        call("c1", "fs_read"),
        arguments("c1", R"({"path":"a.txt"})"),
        completed(),
        Event::ToolStart{"c1"},
        Event::ToolResult{
            "c1",
            core::session::ToolOutcome::Output{{core::session::Content::Text{"hello"},
                                                core::session::Content::Json{{{"lines", 1}}}}}},
    };
    // The two cache marks sit on the system prompt and on the last message, here the tool's
    // result. Both turn from a plain string into a list of parts, since the mark needs a part to
    // sit on; the messages between them stay unmarked.
    EXPECT_EQ(
        body_of(model("anthropic/claude-sonnet-4", "high"), events, "You are helpful.", {fs_read}),
        R"({"messages":[)"
        R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"You are helpful.","type":"text"}],"role":"system"},)"
        R"({"content":"Read a.txt","role":"user"},)"
        R"({"content":[{"image_url":{"url":"data:image/png;base64,AQID"},"type":"image_url"}],"role":"user"},)"
        R"({"content":"Reading.","reasoning_details":)" +
            details +
            R"(,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"fs_read"},"id":"c1","type":"function"}]},)"
            R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"hello\n{\"lines\":1}","type":"text"}],"role":"tool","tool_call_id":"c1"}],)"
            R"("model":"anthropic/claude-sonnet-4","reasoning":{"effort":"high"},"stream":true,)"
            R"("tools":[{"function":{"description":"Read a file","name":"fs_read","parameters":{"properties":{"path":{"type":"string"}},"type":"object"},"strict":false},"type":"function"}],)"
            R"("transforms":[]})");
}

TEST(Body, SendsOnlyTheOptionsThatApply) {
    // With no system prompt, no tools and the default variant, those members are absent rather
    // than empty or null. The leading "~" belongs to the model's name and is sent with it.
    EXPECT_EQ(
        body_of(model("~openai/gpt-5"), {prompt("hi")}),
        R"({"messages":[{"content":"hi","role":"user"}],"model":"~openai/gpt-5","stream":true,"transforms":[]})");
    // An empty system prompt is still sent.
    EXPECT_EQ(
        body_of(model("openai/gpt-5", "low"), {prompt("hi")}, ""),
        R"({"messages":[{"content":"","role":"system"},{"content":"hi","role":"user"}],"model":"openai/gpt-5","reasoning":{"effort":"low"},"stream":true,"transforms":[]})");
}

TEST(Body, RefusesASessionWithNothingToSend) {
    // A system prompt alone does not count as something to send.
    EXPECT_EQ(body_of(model("openai/gpt-5"), {}, "system only"),
              "error: request cannot invoke an OpenRouter model with an empty session");
    // The attachment is refused by its type, before its content could matter: the file is empty.
    EXPECT_EQ(
        body_of(model("openai/gpt-5"), {prompt("x", {core::session::File{"text/plain", {}}})}),
        "error: request unsupported attachment type `text/plain` (expected a PNG, JPEG, GIF, "
        "or WebP image or a PDF document)");
}

TEST(Body, MarksTheCachedPrefixOfAnthropicModels) {
    // Keeps just the messages of the body, so these comparisons do not depend on the other
    // members.
    auto messages = [](const std::string& name, std::vector<Event> events,
                       std::optional<std::string> system) {
        auto body = openrouter::body(model(name), session_of(std::move(events)), system, {});
        EXPECT_TRUE(body);
        return nlohmann::json::parse(*body)["messages"].dump();
    };
    // After an answer the continuation prompt is the last message, and it is marked.
    std::vector<Event> calls = {prompt("q"),           invocation(), call("c1", "f"),
                                arguments("c1", "{}"), completed(),  result("c1", "done"),
                                invocation(),          text("a"),    completed()};
    // Leading "~" signs, even two, do not stop the model from being treated as an Anthropic one.
    // The marks go to the system prompt and the added continuation; the tool's result, which was
    // last one request earlier, carries none.
    EXPECT_EQ(
        messages("~~anthropic/claude-opus-4", calls, "S"),
        R"([{"content":[{"cache_control":{"type":"ephemeral"},"text":"S","type":"text"}],"role":"system"},{"content":"q","role":"user"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]},)"
        R"({"content":"done","role":"tool","tool_call_id":"c1"},{"content":"a","role":"assistant"},)"
        R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"Continue from where you stopped.","type":"text"}],"role":"user"}])");
    // An assistant message with only tool calls has no text to mark.
    nlohmann::json only_calls = {{"content", ""}, {"role", "assistant"}, {"tool_calls", {1}}};
    openrouter::mark_for_cache(only_calls);
    EXPECT_EQ(only_calls.dump(), R"({"content":"","role":"assistant","tool_calls":[1]})");
    // The last text part of a list is marked; a lone system prompt is marked once.
    EXPECT_EQ(
        messages("anthropic/claude-opus-4", {prompt("", {core::session::File{"image/gif", {}}})},
                 std::nullopt),
        R"([{"content":[{"image_url":{"url":"data:image/gif;base64,"},"type":"image_url"}],"role":"user"}])");
    // For another vendor's model nothing is marked, and both messages keep their content as plain
    // strings.
    EXPECT_EQ(messages("openai/gpt-5", {prompt("q")}, "S"),
              R"([{"content":"S","role":"system"},{"content":"q","role":"user"}])");

    // The last text part is empty and the part behind it is an image, so the mark has to move back
    // to "a", the last text that is not empty.
    nlohmann::json message = {{"content",
                               {{{"type", "text"}, {"text", "a"}},
                                {{"type", "text"}, {"text", ""}},
                                {{"type", "image_url"}}}},
                              {"role", "user"}};
    openrouter::mark_for_cache(message);
    EXPECT_EQ(
        message["content"].dump(),
        R"([{"cache_control":{"type":"ephemeral"},"text":"a","type":"text"},{"text":"","type":"text"},{"type":"image_url"}])");
}

// Without `transcripts` the request is built from the whole session; with it, the build may reuse
// what earlier calls kept there. The other arguments are fixed, so two calls with the same model,
// session and limit must give the same text.
std::string request_of(const std::string& name, openrouter::Transcripts* transcripts,
                       const core::session::Session& session,
                       std::uint64_t limit = provider_common::request_limit::fallback) {
    auto body = openrouter::body(model(name), session, "Be brief.", {fs_read}, limit, transcripts);
    if (!body) return "error: " + describe(body.error());
    return *body;
}

// As a session grows, each request built on what the last one kept is the request built anew,
// byte for byte, whatever the events in between undo, shorten or leave unanswered, and whichever
// model the request is for.
TEST(Body, RequestsBuiltOnKeptMessagesAreTheWholeBuild) {
    // One round of a tool loop, seven events long. `read` sets the size of the tool's result: 900
    // gives 900 times "x" plus the id, 901 characters for a one-letter id. The id at the end keeps
    // the results of different steps apart.
    auto step = [](std::string id, std::size_t read = 1) {
        return std::vector<Event>{invocation(),
                                  thinking("plan"),
                                  text("reading"),
                                  call(id, "fs_read"),
                                  arguments(id, R"({"path":"a.txt"})"),
                                  completed(),
                                  result(id, std::string(read, 'x') + id)};
    };
    // The result of call "b" arrives after the interrupt, so an already interrupted answer still
    // changes. The whole list has 1 + 7 + 6 + 1 + 7 = 22 events.
    auto interrupted = joined({{prompt("go")},
                               step("a"),
                               {invocation(), text("half"), call("b", "fs_read"),
                                arguments("b", "{}"), Event::Interrupt{}, result("b", "late")},
                               {prompt("again")},
                               step("c")});
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::uint64_t limit = provider_common::request_limit::fallback;
    };
    // Each case has further events behind the disturbance, because a stale kept message would show
    // in the requests that follow it. In the last case the limit is 65536 + 2800 = 68336, and the
    // four results alone hold 4 * 901 = 3604 characters.
    std::vector<Case> cases{
        {"steps of a tool loop", joined({{prompt("go")},
                                         step("a"),
                                         step("b"),
                                         step("c"),
                                         {invocation(), text("done"), completed()}})},
        {"an interrupted answer", interrupted},
        {"a compaction",
         joined({{prompt("go")},
                 step("a"),
                 step("b"),
                 {Event::Compaction{"openrouter", "openai/gpt-5", "default", "we read", {}}},
                 {prompt("on")},
                 step("c")})},
        {"a rollback", joined({{prompt("go")},
                               step("a"),
                               step("b"),
                               {Event::Rollback{7}},
                               {prompt("other")},
                               step("c")})},
        {"an answer cut at the token limit",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), text("long"),
                  completed(
                      core::provider::ModelProviderError::Response{"cut off"},
                      core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens))},
                 {prompt("on")},
                 step("b")})},
        {"a call left unanswered",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), call("b", "fs_read"), arguments("b", "{}"), completed()},
                 {prompt("on")},
                 step("c")})},
        {"a history shortened to fit",
         joined({{prompt("go")}, step("a", 900), step("b", 900), step("c", 900), step("d", 900)}),
         (64 << 10) + 2800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with its own limit must really lead to a different request than the default limit
        // does; otherwise it would repeat the plain tool loop and prove nothing about shortening.
        if (c.limit != provider_common::request_limit::fallback) {
            auto whole = recorded(c.events, c.events.size());
            ASSERT_NE(request_of("openai/gpt-5", nullptr, whole, c.limit),
                      request_of("openai/gpt-5", nullptr, whole));
        }
        // The second model gets cache marks, the first does not. As a mark sits on the last
        // message and is gone once another follows, a kept message that still carried it would
        // differ from the fresh build.
        for (const std::string name : {"openai/gpt-5", "~anthropic/claude-sonnet-4"}) {
            SCOPED_TRACE(name);
            fake::each_request<openrouter::Transcripts>(
                c.events,
                [&](auto& transcripts, const core::session::Session& session, std::size_t) {
                    EXPECT_EQ(request_of(name, &transcripts, session, c.limit),
                              request_of(name, nullptr, session, c.limit));
                });
        }
    }

    // What is kept is used, only for the session it was made of and the model it was made for
    // (an interrupted call goes back as a call to the model that made it, as text to a routed one).
    openrouter::Transcripts transcripts;
    // Fills the transcripts as a running session would, one event more each time. The count starts
    // at 1 because a session without events is refused. The bodies are dropped; what matters is
    // what stays behind.
    for (std::size_t count = 1; count <= interrupted.size(); ++count)
        (void)request_of("openai/gpt-5", &transcripts, recorded(interrupted, count));
    auto kept = transcripts.find("s1");
    ASSERT_TRUE(kept);
    // Guards the comparisons around it: if nothing were kept, each request would be a whole build
    // and they would pass without testing reuse.
    EXPECT_GT(kept->marks.size(), 12u);
    auto session = recorded(interrupted, interrupted.size());
    // The transcripts were filled for the name without "~". Messages kept for one model must not
    // slip into the request for the other, even though the session is the same.
    EXPECT_EQ(request_of("~openai/gpt-5", &transcripts, session),
              request_of("~openai/gpt-5", nullptr, session));
    // This session also has 1 + 3 * 7 = 22 events, so its length does not tell it from the
    // interrupted one. It is tried under the id already kept and under a new one; in the first
    // round neither id nor length differs, and just the events themselves can show that the kept
    // messages do not belong to it.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        // `session` is a copy, so moving the time of its first event leaves the list in the loop
        // header alone.
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(request_of("openai/gpt-5", &transcripts, session),
                  request_of("openai/gpt-5", nullptr, session));
    }
}

}  // namespace
