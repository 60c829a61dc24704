/*
 * Checks how a recorded session becomes the JSON body of an Ollama chat request. Small builders
 * make events, models and files; body_of and messages_of turn them into a session, build the body
 * and return it as compact text or as the described error, so one string comparison covers both
 * outcomes. The last test builds requests for a growing session twice, once on messages kept in a
 * Replays and once from nothing, and demands identical bytes. Expected texts list object keys in
 * sorted order, whatever order the code or a tool's schema gives them in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/common/json_text.hpp"
#include "providers/common/tests/growing.hpp"
#include "providers/ollama/request.hpp"
#include "providers/ollama/tests/support.hpp"

namespace {

using fake::joined;
using fake::recorded;

using namespace fake;
using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::ToolOutcome;

const core::extension::tool::ToolInfo fs_read{
    "fs_read", "Read a file",
    nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})"), true};

// The two parameters steer optional parts of the body: the variant decides `think` and the limit
// becomes `options.num_predict`. With the defaults here neither key appears.
core::provider::ModelInfo model(std::string variant = "default",
                                std::optional<std::uint64_t> limit = std::nullopt) {
    return {"qwen3", std::move(variant), 40960, limit, false, false};
}

File file(std::string type, std::string bytes) {
    return {std::move(type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// The body's text, or the error.
std::string body_of(std::vector<Event> events, const std::optional<std::string>& system = {},
                    const core::provider::ModelInfo& info = model(),
                    const std::vector<core::extension::tool::ToolInfo>& tools = {}) {
    auto body = ollama::request::body(info, session_of(std::move(events)), system, tools);
    return body ? provider_common::json_text::compact(*body) : describe(body.error());
}

// Only the messages of the body.
std::string messages_of(std::vector<Event> events, const std::optional<std::string>& system = {}) {
    auto body = ollama::request::body(model(), session_of(std::move(events)), system, {});
    return body ? provider_common::json_text::compact((*body)["messages"]) : describe(body.error());
}

// One session that mixes most of the replay rules. The first answer comes from another provider,
// so its thinking is dropped while its text and call stay. The user interrupts the second, so its
// call gets an error result and the result recorded later is ignored. The token limit cuts off the
// third, so only its text survives, without the thinking and the call.
TEST(Request, ReplaysARecordedSession) {
    std::vector<Event> events = {
        prompt("Look at this", {file("image/png", "PNG1"), file("image/jpeg", "J")}),
        invocation("openrouter"),
        thinking("a thought of another provider"),
        text("I'll read it."),
        call("call_1", "fs_read"),
        arguments("call_1", R"({"path":)"),
        arguments("call_1", R"("a.txt"})"),
        completed(),
        result("call_1", ToolOutcome::Output{{Content::Text{"alpha"},
                                              file("image/png", std::string(2048, 'x'))}}),
        invocation(),
        thinking("t1"),
        text("Now b."),
        call("call_2", "fs_read"),
        arguments("call_2", R"({"path":"b.txt"})"),
        Event::Interrupt{},
        result("call_2", ToolOutcome::Failure{"answered already"}),
        prompt("go on"),
        invocation(),
        text("Part one"),
        text(" and two"),
        thinking("lost with the rest"),
        call("call_3", "fs_read"),
        completed(core::provider::ModelProviderError::Response{"cut off"},
                  core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens)),
    };
    // Each image gets a user message of its own with empty content, its bytes in base64: `PNG1`
    // becomes `UE5HMQ==`. The two argument pieces of call_1 are joined before they are parsed. The
    // 2048-byte image in the tool result is replaced by a note that states its type and size.
    // Because the history would end with an assistant message, a user message asking to continue
    // is added.
    const std::string expected =
        R"({"messages":[)"
        R"({"content":"Be brief.","role":"system"},)"
        R"({"content":"Look at this","role":"user"},)"
        R"({"content":"","images":["UE5HMQ=="],"role":"user"},)"
        R"({"content":"","images":["Sg=="],"role":"user"},)"
        R"({"content":"I'll read it.","role":"assistant","tool_calls":[{"function":{"arguments":{"path":"a.txt"},"name":"fs_read"},"id":"call_1"}]},)"
        R"({"content":"alpha\n[image/png file of 2048 bytes, which Ollama does not accept in tool results]","role":"tool","tool_call_id":"call_1","tool_name":"fs_read"},)"
        R"({"content":"Now b.\n[Response interrupted by the user.]","role":"assistant","thinking":"t1","tool_calls":[{"function":{"arguments":{"path":"b.txt"},"name":"fs_read"},"id":"call_2"}]},)"
        R"({"content":"{\"error\":\"the user interrupted the response before the tool ran\"}","role":"tool","tool_call_id":"call_2","tool_name":"fs_read"},)"
        R"({"content":"go on","role":"user"},)"
        R"({"content":"Part one and two","role":"assistant"},)"
        R"({"content":"Continue from where you stopped.","role":"user"}],)"
        R"("model":"qwen3","options":{"num_predict":8192},"shift":false,"stream":true,"think":"high",)"
        R"("tools":[{"function":{"description":"Read a file","name":"fs_read","parameters":{"properties":{"path":{"type":"string"}},"type":"object"}},"type":"function"}],)"
        R"("truncate":false})";
    EXPECT_EQ(body_of(events, "Be brief.", model("high", 8192), {fs_read}), expected);
}

TEST(Request, TheVariantSwitchesThinking) {
    const std::string head = R"({"messages":[{"content":"hi","role":"user"}],"model":"qwen3",)"
                             R"("shift":false,"stream":true,)";
    struct Case {
        std::string variant;
        std::string think;
    };
    // `on` and `off` become booleans and `default` leaves the key out. Another variant is passed
    // on as a string unchanged, even the empty one, which gives `"think":""`.
    const Case cases[] = {
        {"on", R"("think":true,)"},     {"off", R"("think":false,)"}, {"default", ""},
        {"high", R"("think":"high",)"}, {"", R"("think":"",)"},
    };
    // The head can stop after `stream` because `think` sorts between `stream` and `truncate`.
    for (const auto& c : cases)
        EXPECT_EQ(body_of({prompt("hi")}, std::nullopt, model(c.variant)),
                  head + c.think + R"("truncate":false})")
            << c.variant;
}

TEST(Request, RefusesWhatTheServerCannotTake) {
    const std::string empty = "request cannot invoke an Ollama model with an empty session";
    EXPECT_EQ(body_of({}), empty);
    // A title adds no message, and a system prompt does not make up for that: the session still
    // counts as empty.
    EXPECT_EQ(body_of({Event::Title{"t", std::nullopt}}, "system prompt"), empty);
    // The WebP file in front is accepted, so the error must name the second file. Types are
    // compared with regard to case, which is why `IMAGE/PNG` is refused.
    for (const std::string type : {"image/gif", "IMAGE/PNG", "application/pdf"})
        EXPECT_EQ(body_of({prompt("x", {file("image/webp", "w"), file(type, "g")})}),
                  "request Ollama does not accept " + type +
                      " attachments (expected a PNG, JPEG, or WebP image)");
}

TEST(Request, ReplaysEachKindOfEvent) {
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::string messages;
    };
    const auto max_tokens =
        core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens);
    // Each row isolates one rule. A failure without the max-tokens stop reason removes the whole
    // answer, text included, whereas one with it keeps the joined texts, here `b`, an empty piece
    // and `c` as `bc`. An invocation that has produced nothing yet adds no message, so the request
    // to continue still follows the cut-off answer. Arguments that are missing, unparsable or an
    // array are all sent as `{}`, and the calls left without a result get an error result in the
    // order of the calls. The next rows need more care when they are changed.
    const Case cases[] = {
        {"an empty prompt", {prompt("")}, R"([{"content":"","role":"user"}])"},
        {"an image alone",
         {prompt("", {file("image/webp", "w")})},
         R"([{"content":"","images":["dw=="],"role":"user"}])"},
        {"a finished answer asks to go on",
         {prompt("a"), invocation(), text("b"), completed()},
         R"([{"content":"a","role":"user"},{"content":"b","role":"assistant"},)"
         R"({"content":"Continue from where you stopped.","role":"user"}])"},
        {"a failed answer leaves nothing",
         {prompt("a"), invocation(), text("b"),
          completed(core::provider::ModelProviderError::Transport{"reset"}), prompt("c")},
         R"([{"content":"a","role":"user"},{"content":"c","role":"user"}])"},
        {"a cut-off answer keeps its texts only",
         {prompt("a"), invocation(), thinking("t"), text("b"), text(""), text("c"),
          completed(core::provider::ModelProviderError::Response{"cut"}, max_tokens), invocation()},
         R"([{"content":"a","role":"user"},{"content":"bc","role":"assistant"},)"
         R"({"content":"Continue from where you stopped.","role":"user"}])"},
        {"arguments that are no object",
         {prompt("a"), invocation(), call("1", "f"), call("2", "g"), arguments("2", "not json"),
          call("3", "h"), arguments("3", "[1]"), completed(), output("1", "x")},
         R"([{"content":"a","role":"user"},{"content":"","role":"assistant","tool_calls":[)"
         R"({"function":{"arguments":{},"name":"f"},"id":"1"},)"
         R"({"function":{"arguments":{},"name":"g"},"id":"2"},)"
         R"({"function":{"arguments":{},"name":"h"},"id":"3"}]},)"
         R"({"content":"x","role":"tool","tool_call_id":"1","tool_name":"f"},)"
         R"({"content":"{\"error\":\"korvel ended before the tool finished\"}","role":"tool",)"
         R"("tool_call_id":"2","tool_name":"g"},)"
         R"({"content":"{\"error\":\"korvel ended before the tool finished\"}","role":"tool",)"
         R"("tool_call_id":"3","tool_name":"h"}])"},
        {"calls that share an id replay as interrupted, their pieces joined",
         {prompt("a"), invocation(), call("1", "f"), arguments("1", R"({"a")"), call("1", "g"),
          arguments("1", R"({"b")"), arguments("1", ":2}"), completed(), output("1", "x")},
         R"([{"content":"a","role":"user"},{"content":"\n[Interrupted tool call; not run]\n)"
         R"(Name: \"f\"\nID: \"1\"\nArguments: {\"a\"\n[End of interrupted tool call]\n)"
         R"(\n[Interrupted tool call; not run]\nName: \"g\"\nID: \"1\"\nArguments: )"
         R"({\"b\":2}\n[End of interrupted tool call]\n\n[Response interrupted by the user.]",)"
         R"("role":"assistant"},{"content":"Continue from where you stopped.","role":"user"}])"},
        {"a result of an unknown call and outputs of each kind",
         {Event::Compaction{"ollama", "qwen3", "default", "earlier work", {}},
          result("9", ToolOutcome::Output{{Content::Json{"quoted"},
                                           Content::Json{{{"b", 1}, {"a", true}}}}}),
          result("8", ToolOutcome::Output{{}}), result("7", ToolOutcome::NotRun{"say \"no\""})},
         R"([{"content":"This conversation was compacted. A summary of the conversation so far:\n\n)"
         R"(earlier work","role":"user"},)"
         R"({"content":"quoted\n{\"a\":true,\"b\":1}","role":"tool","tool_call_id":"9"},)"
         R"({"content":"","role":"tool","tool_call_id":"8"},)"
         R"({"content":"{\"error\":\"say \\\"no\\\"\"}","role":"tool","tool_call_id":"7"}])"},
        {"an interrupt without an answer under way",
         {prompt("a"), Event::Interrupt{}, invocation(), Event::Interrupt{}, prompt("b")},
         R"([{"content":"a","role":"user"},{"content":"b","role":"user"}])"},
    };
    // In the row with a shared id, argument pieces go to the latest call with that id: `{"a"`
    // belongs to `f`, while `{"b"` and `:2}` join as `{"b":2}` for `g`. As a result could not be
    // matched to one of them, both calls are written out as text and the output `x` is left out.
    // In the row after it, a result whose call is not known carries no `tool_name`, a JSON string
    // is sent without its quotes, and the quotes in the NotRun message are escaped twice: once
    // inside the error object and once as message content.
    for (const auto& c : cases)
        EXPECT_EQ(messages_of(c.events), c.messages) << c.name;
}

// A null `replays` builds every message anew, which serves as the reference for a build that
// reuses kept messages. Errors come back as text too, so two builds that fail in different ways do
// not compare equal.
std::string text_of(ollama::request::Replays* replays, const core::session::Session& session,
                    std::uint64_t limit = provider_common::request_limit::fallback) {
    auto built =
        ollama::request::build(model("on"), session, "Be brief.", {fs_read}, limit, replays);
    if (!built) return "error: " + describe(built.error());
    return ollama::request::text(*built);
}

// As a session grows, each request built on what the last one kept is the request built anew,
// byte for byte, whatever the events in between undo, shorten or leave unanswered.
TEST(Request, RequestsBuiltOnKeptMessagesAreTheWholeBuild) {
    // One turn of a tool loop, seven events long. The output ends with the call's id, so steps of
    // equal size still differ in content and a message reused from the wrong step would show.
    auto step = [](std::string id, std::size_t read = 1, std::string provider = "ollama") {
        return std::vector<Event>{invocation(std::move(provider)),
                                  thinking("plan"),
                                  text("reading"),
                                  call(id, "fs_read"),
                                  arguments(id, R"({"path":"a.txt"})"),
                                  completed(),
                                  output(id, std::string(read, 'x') + id)};
    };
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::uint64_t limit = provider_common::request_limit::fallback;
    };
    const auto max_tokens =
        core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens);
    // The rows end, undo or replace parts of the history between steps, since those are the places
    // where a kept message may no longer match what a fresh build yields. A step always follows
    // the disturbance, so the kept state is used again after it. The last row has a limit of 65536
    // + 2000 = 67536 and four outputs of 901 bytes, 3604 together, which is more than the 2000
    // bytes above 64 KiB.
    std::vector<Case> cases{
        {"steps of a tool loop", joined({{prompt("go")},
                                         step("a"),
                                         step("b"),
                                         step("c"),
                                         {invocation(), text("done"), completed()}})},
        {"steps of another provider's model",
         joined({{prompt("go")},
                 step("a", 1, "openrouter"),
                 step("b"),
                 step("c", 1, "openrouter"),
                 {invocation("openrouter"), thinking("t"), text("done"), completed()}})},
        {"an interrupted answer",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), text("half"), call("b", "fs_read"), Event::Interrupt{}},
                 {output("b", "late"), prompt("again")},
                 step("c")})},
        {"a compaction", joined({{prompt("go")},
                                 step("a"),
                                 step("b"),
                                 {Event::Compaction{"ollama", "qwen3", "default", "we read", {}}},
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
                  completed(core::provider::ModelProviderError::Response{"cut"}, max_tokens)},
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
         (64 << 10) + 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::each_request<ollama::request::Replays>(
            c.events, [&](auto& replays, const core::session::Session& session, std::size_t) {
                // Both sides get the same limit, because shortening the history depends on it.
                EXPECT_EQ(text_of(&replays, session, c.limit), text_of(nullptr, session, c.limit));
            });
    }

    // What is kept is used, and only for the session it was made of.
    ollama::request::Replays replays;
    // The prompt and three steps make 1 + 3 × 7 = 22 events, and the loop builds a request for
    // each prefix of them with the same `replays`. The returned texts are discarded; only what is
    // kept matters here.
    auto loop = joined({{prompt("go")}, step("a"), step("b"), step("c")});
    for (std::size_t count = 1; count <= loop.size(); ++count)
        (void)text_of(&replays, recorded(loop, count));
    auto kept = replays.find("s1");
    ASSERT_TRUE(kept);
    // Comparing texts cannot tell reuse from a full rebuild, as both give the same bytes. This
    // check fails if messages stop being kept.
    EXPECT_GT(kept->marks.size(), 14u);
    // Same shape and number of events as `loop`, but other content, so the length of the session
    // cannot reveal the difference.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    // The first session has the id under which the messages of `loop` are kept, the second has a
    // new one. Neither may pick up the old messages, so an equal id alone must not be enough for
    // reuse.
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(text_of(&replays, session), text_of(nullptr, session));
    }
}

}  // namespace
