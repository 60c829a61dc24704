/*
 * Checks the JSON request that `anthropic::body` and `anthropic::build` make from a recorded
 * session. The small functions at the top each make one event, so a test spells out a session as a
 * list in the order it happened. `body_of` compares the whole request as text, cache marks
 * included, while `messages_of` compares the parsed messages without the last mark. The later
 * tests hand `build` an `anthropic::Replays` that lives across requests, and compare the result
 * with a build that starts from nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "providers/anthropic/body.hpp"
#include "providers/anthropic/tests/describe.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/tests/growing.hpp"

namespace {

using fake::joined;
using fake::recorded;

using core::provider::ModelProviderError;
using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::ModelResponse;
using core::session::StopReason;
using core::session::ToolOutcome;
using fake::prompt;
using fake::session_of;
using nlohmann::json;

// Opens an answer. The response events that follow, up to a completion or an interrupt, end up in
// one assistant message.
Event invocation() {
    return Event::Invocation{"anthropic", "claude-test", "default"};
}
Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}
Event text(std::string t) {
    return response(ModelResponse::Text{std::move(t)});
}
Event thinking(std::string t) {
    return response(ModelResponse::Thinking{std::move(t)});
}
// The provider is a parameter so that a test can record a state from elsewhere: one under "openai"
// is left out of the request, together with the thinking before it.
Event state(std::string s, std::string provider = "anthropic") {
    return response(ModelResponse::ProviderState{std::move(provider), std::move(s), std::nullopt});
}
Event call(std::string id, std::string name) {
    return response(ModelResponse::ToolCall{std::move(id), std::move(name)});
}
// Holds one piece of a call's arguments, not necessarily valid JSON by itself. Pieces with the
// same id are joined in order: `{"path"` and then `:"a"}` become the input `{"path":"a"}`.
Event arguments(std::string id, std::string a) {
    return response(ModelResponse::ToolArguments{std::move(id), std::move(a)});
}
Event completed(StopReason::Kind stop = StopReason::Kind::EndTurn) {
    return Event::Completion{{StopReason::of(stop), "claude-test", "req"}, {}, std::nullopt};
}
// A completion that carries both an error and a stop reason. With MaxTokens the text received so
// far is still replayed, unlike with the overload below.
Event failed(StopReason::Kind stop) {
    return Event::Completion{
        {StopReason::of(stop), std::nullopt, std::nullopt},
        {},
        ModelProviderError::Response{"Anthropic response reached the output token limit"}};
}
// A completion with an error and no stop reason, as when the connection breaks. The answer before
// it is left out of the next request entirely.
Event failed() {
    return Event::Completion{{}, {}, ModelProviderError::Transport{"reset"}};
}
Event result(std::string id, ToolOutcome outcome) {
    return Event::ToolResult{std::move(id), std::move(outcome)};
}
Event output(std::string id, std::vector<Content> contents) {
    return result(std::move(id), ToolOutcome::Output{std::move(contents)});
}
// Takes the bytes as a string so that tests can write invalid UTF-8 with escapes. A literal ends
// at its first zero byte, so contents with one need a string of explicit length.
File file(std::string type, std::string bytes) {
    return {std::move(type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// Returns a failure as text starting with "error: ", so that a test compares success and failure
// alike with one EXPECT_EQ, and an unexpected error shows up in the diff instead of ending the
// test.
std::string body_of(std::vector<Event> events, std::optional<std::string> system = std::nullopt,
                    std::vector<core::extension::tool::ToolInfo> tools = {}) {
    auto body = anthropic::body("claude-test", session_of(std::move(events)), system, tools);
    if (!body) return "error: " + fake::describe(body.error());
    return provider_common::json_text::compact(*body);
}

// The messages of the body, with the cache mark taken off again.
json messages_of(std::vector<Event> events) {
    auto body = anthropic::body("claude-test", session_of(std::move(events)), std::nullopt, {});
    // ASSERT_TRUE would not compile here, because it returns without a value. The check therefore
    // goes on, and the next line leaves before the missing body is used. The description is
    // evaluated just when the check fails.
    EXPECT_TRUE(body) << fake::describe(body.error());
    if (!body) return nullptr;
    json messages = (*body)["messages"];
    // The mark sits on the last block of the last message, so this needs at least one message with
    // a content array that is not empty. Erasing a key that is absent does nothing, so a lost mark
    // is not noticed here; the tests that use `body_of` pin it.
    messages.back()["content"].back().erase("cache_control");
    return messages;
}

TEST(AnthropicBody, SinglePrompt) {
    // Keys stand in alphabetical order at each level, and `system` and `tools` are absent rather
    // than empty when there are none.
    EXPECT_EQ(
        body_of({prompt("hi")}),
        R"({"messages":[{"content":[{"cache_control":{"type":"ephemeral"},"text":"hi","type":"text"}],"role":"user"}],"model":"claude-test","stream":true})");
}

TEST(AnthropicBody, ThreeCacheMarksWithToolsAndSystem) {
    std::vector<core::extension::tool::ToolInfo> tools{
        {"fs_read", "Reads a file.",
         json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")},
        {"fs_write", "Writes a file.", json::parse(R"({"type":"object"})")},
    };
    // One mark each goes to the last tool, the system text and the last block of the last message;
    // "hi" and `fs_read` stay unmarked because something follows them. The session ends with a
    // finished answer, so a user message asking to continue is added, and that one takes the
    // message mark.
    EXPECT_EQ(
        body_of({prompt("hi"), invocation(), text("hello"), completed()}, "Be brief.", tools),
        R"({"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"},)"
        R"({"content":[{"text":"hello","type":"text"}],"role":"assistant"},)"
        R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"Continue from where you stopped.","type":"text"}],"role":"user"}],)"
        R"("model":"claude-test","stream":true,)"
        R"("system":[{"cache_control":{"type":"ephemeral"},"text":"Be brief.","type":"text"}],)"
        R"("tools":[{"description":"Reads a file.","input_schema":{"properties":{"path":{"type":"string"}},"type":"object"},"name":"fs_read"},)"
        R"({"cache_control":{"type":"ephemeral"},"description":"Writes a file.","input_schema":{"type":"object"},"name":"fs_write"}]})");
    // A system prompt of nothing but whitespace drops the key altogether, instead of sending a
    // blank text block.
    std::string blank_system = body_of({prompt("hi")}, " \n", tools);
    EXPECT_EQ(blank_system.find("\"system\""), std::string::npos);
}

TEST(AnthropicBody, Failures) {
    EXPECT_EQ(body_of({}), "error: request cannot invoke an Anthropic model with an empty session");
    // An interrupt and a title add no message, so a session of these two counts as empty although
    // it has events.
    EXPECT_EQ(body_of({Event::Interrupt{}, Event::Title{"t", std::nullopt}}),
              "error: request cannot invoke an Anthropic model with an empty session");
    EXPECT_EQ(body_of({prompt("x", {file("application/zip", "PK")})}),
              "error: request Anthropic does not accept `application/zip` files");
    // The byte at index 1, 0xFF, cannot start a UTF-8 sequence, hence "invalid". The escape ends
    // before `z`, which is no hex digit; a letter from a to f there would be read as part of it.
    EXPECT_EQ(body_of({prompt("x", {file("text/plain", "a\xFFz")})}),
              "error: request text/plain file is not valid UTF-8: invalid utf-8 sequence of 1 "
              "bytes from index 1");
    // 0xE2 at index 2 opens a sequence of three bytes and the file ends after two of them. That is
    // reported as incomplete, counted from where the sequence starts.
    EXPECT_EQ(body_of({prompt("x", {file("text/plain", "ab\xE2\x82")})}),
              "error: request text/plain file is not valid UTF-8: incomplete utf-8 byte sequence "
              "from index 2");
    // A state under the provider's own name that is not JSON fails the whole request. It is not
    // skipped the way another provider's state is.
    EXPECT_EQ(body_of({prompt("x"), invocation(), thinking("t"), state("not json"), completed()}),
              "error: request invalid Anthropic reasoning state");
}

TEST(AnthropicBody, PromptAttachments) {
    // The blank prompt text gives no text block, so the image stands alone. Three bytes, "PNG",
    // make four base64 characters without padding.
    EXPECT_EQ(
        messages_of({prompt(" \t", {file("image/png", "PNG")})}),
        json::parse(
            R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"UE5H"}}]}])"));
    // The blocks keep the order text, then files as attached. The two bytes of "%P" need one `=`
    // of padding, while the text file goes out as readable text under a `text` source and is not
    // base64 encoded.
    EXPECT_EQ(messages_of({prompt(
                  "see", {file("application/pdf", "%P"), file("text/plain", "caf\xC3\xA9")})}),
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"see"},
                  {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVA="}},
                  {"type":"document","source":{"type":"text","media_type":"text/plain","data":"café"}}]}])"));
}

TEST(AnthropicBody, ToolResults) {
    auto contents = [](std::vector<Content> c) {
        // The session holds a result without its call, and the body still sends it. That makes the
        // `tool_result` block the first block of the first message, which is what the indexes
        // below rely on.
        auto messages = messages_of({output("t1", std::move(c))});
        return messages[0]["content"][0]["content"];
    };
    // Without an image the parts collapse into one plain string. No contents give an empty string
    // rather than an empty array or a missing key.
    EXPECT_EQ(contents({Content::Text{"ok"}}), json("ok"));
    EXPECT_EQ(contents({}), json(""));
    // A JSON object is written compactly, `{"a":1}`, while a JSON string gives its bare
    // characters, `s` without quotes. The parts are joined by a newline.
    EXPECT_EQ(contents({Content::Json{json::parse(R"({"a": 1})")}, Content::Json{json("s")}}),
              json("{\"a\":1}\ns"));
    // A file type that a prompt would be refused for does not fail the request here. A note with
    // the type and the size in bytes takes its place, joined to the other parts like text.
    EXPECT_EQ(contents({Content::Text{"a"}, file("application/zip", "0123456789")}),
              json("a\n[application/zip file of 10 bytes, which the Anthropic API does not accept "
                   "in tool results]"));
    // The size in the note counts raw bytes: three letters and the one invalid byte make 4.
    EXPECT_EQ(contents({file("text/plain", "bad\xFF")}),
              json("[text/plain file of 4 bytes, which the Anthropic API does not accept in tool "
                   "results]"))
        << "text that cannot be sent stands as a note instead of failing every later request";
    // One image switches the content from a joined string to an array of blocks, in which the
    // texts around it keep their places. The single byte "P" gives two base64 characters and two
    // of padding.
    EXPECT_EQ(contents({Content::Text{"a"}, file("image/png", "P"), Content::Text{"b"}}),
              json::parse(R"([{"type":"text","text":"a"},
                  {"type":"image","source":{"type":"base64","media_type":"image/png","data":"UA=="}},
                  {"type":"text","text":"b"}])"));
    // Beside an image, blank text is dropped instead of becoming a block of its own.
    EXPECT_EQ(
        contents({Content::Text{" "}, file("image/png", "P")}),
        json::parse(
            R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"UA=="}}])"));

    EXPECT_EQ(
        messages_of({result("t1", ToolOutcome::Failure{"boom"})}),
        json::parse(
            R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":true}]}])"));
    // The prompt is recorded before both results and still comes out last, and all three share one
    // user message. A tool that was not run is sent as an error, just like one that failed.
    EXPECT_EQ(messages_of({prompt("why"), output("t1", {Content::Text{"one"}}),
                           result("t2", ToolOutcome::NotRun{"skipped"})}),
              json::parse(R"([{"role":"user","content":[
                  {"type":"tool_result","tool_use_id":"t1","content":"one"},
                  {"type":"tool_result","tool_use_id":"t2","content":"skipped","is_error":true},
                  {"type":"text","text":"why"}]}])"))
        << "tool results come first within a message";
}

TEST(AnthropicBody, RecordedAnswers) {
    // Covers how pieces merge: both thinking pieces become one block that takes its signature from
    // the state after them, and the text pieces are joined as well. The input of `t2` is valid
    // JSON but no object, and that of `t3` is no JSON, so both are sent as `{}`. The redacted
    // state has no thinking before it and makes a block of its own. Only `t1` has a recorded
    // result; the other two calls get an error result, because the API wants each call answered in
    // the next message.
    EXPECT_EQ(
        messages_of({prompt("go"), invocation(), thinking("let me "), thinking("see"),
                     state(R"({"signature":"c2ln","type":"thinking"})"), text("I will "),
                     text("read."), call("t1", "fs_read"), arguments("t1", R"({"path")"),
                     arguments("t1", R"(:"a"})"), call("t2", "fs_list"), arguments("t2", "[1]"),
                     call("t3", "fs_x"), arguments("t3", "not json"),
                     state(R"({"data":"cmVk","type":"redacted_thinking"})"),
                     completed(StopReason::Kind::ToolUse), output("t1", {Content::Text{"A"}})}),
        json::parse(R"([{"role":"user","content":[{"type":"text","text":"go"}]},
                  {"role":"assistant","content":[
                      {"type":"thinking","thinking":"let me see","signature":"c2ln"},
                      {"type":"text","text":"I will read."},
                      {"type":"tool_use","id":"t1","name":"fs_read","input":{"path":"a"}},
                      {"type":"tool_use","id":"t2","name":"fs_list","input":{}},
                      {"type":"tool_use","id":"t3","name":"fs_x","input":{}},
                      {"type":"redacted_thinking","data":"cmVk"}]},
                  {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"A"},
                      {"type":"tool_result","tool_use_id":"t2","is_error":true,
                       "content":"korvel ended before the tool finished"},
                      {"type":"tool_result","tool_use_id":"t3","is_error":true,
                       "content":"korvel ended before the tool finished"}]}])"));

    // Thinking followed by another provider's state is dropped with it; thinking without a state
    // is not replayed.
    EXPECT_EQ(messages_of({prompt("go"), invocation(), thinking("hm"), state("{}", "openai"),
                           text("ok"), thinking("later"), completed(), prompt("next")}),
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"go"}]},
                  {"role":"assistant","content":[{"type":"text","text":"ok"}]},
                  {"role":"user","content":[{"type":"text","text":"next"}]}])"));
}

TEST(AnthropicBody, FailedAnswers) {
    // After a cut at the token limit just the text survives: "part " and "one" join across the
    // thinking between them. The call is dropped too, so no result has to be made up for it.
    EXPECT_EQ(messages_of({prompt("go"), invocation(), text("part "), thinking("t"), text("one"),
                           call("t1", "x"), failed(StopReason::Kind::MaxTokens), prompt("more")}),
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"go"}]},
                  {"role":"assistant","content":[{"type":"text","text":"part one"}]},
                  {"role":"user","content":[{"type":"text","text":"more"}]}])"));
    // With the lost answer gone, two prompts stand next to each other. They become two blocks of
    // one user message, so the roles still alternate.
    EXPECT_EQ(
        messages_of({prompt("go"), invocation(), text("lost"), failed(), prompt("again")}),
        json::parse(
            R"([{"role":"user","content":[{"type":"text","text":"go"},{"type":"text","text":"again"}]}])"));
}

TEST(AnthropicBody, Continuation) {
    // Two finished answers in a row would put two assistant messages side by side. The request to
    // continue is placed between them, and again at the end, so that the last message is the
    // user's.
    EXPECT_EQ(messages_of({prompt("go"), invocation(), text("a"), completed(), invocation(),
                           text("b"), completed()}),
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"go"}]},
                  {"role":"assistant","content":[{"type":"text","text":"a"}]},
                  {"role":"user","content":[{"type":"text","text":"Continue from where you stopped."}]},
                  {"role":"assistant","content":[{"type":"text","text":"b"}]},
                  {"role":"user","content":[{"type":"text","text":"Continue from where you stopped."}]}])"));
}

TEST(AnthropicBody, InterruptedAnswers) {
    // An interrupted answer keeps its text and its call and closes with a note about the
    // interrupt. The output recorded after the interrupt, "late", is not sent: the call is
    // answered with a fixed error instead, ahead of the next prompt.
    EXPECT_EQ(messages_of({prompt("go"), invocation(), text("reading"), call("t1", "fs_read"),
                           arguments("t1", R"({"path":"a"})"), Event::Interrupt{},
                           output("t1", {Content::Text{"late"}}), prompt("stop")}),
              json::parse(R"([{"role":"user","content":[{"type":"text","text":"go"}]},
                  {"role":"assistant","content":[{"type":"text","text":"reading"},
                      {"type":"tool_use","id":"t1","name":"fs_read","input":{"path":"a"}},
                      {"type":"text","text":"\n[Response interrupted by the user.]"}]},
                  {"role":"user","content":[
                      {"type":"tool_result","tool_use_id":"t1","content":"the user interrupted the response before the tool ran","is_error":true},
                      {"type":"text","text":"stop"}]}])"));

    // Thinking that has no valid signature is kept as text.
    auto messages = messages_of({prompt("go"), invocation(), thinking("deep"),
                                 state(R"({"signature":"not base64!","type":"thinking"})"),
                                 Event::Interrupt{}, prompt("stop")});
    // Message 0 is the prompt, so message 1 is the interrupted answer. A space and `!` are outside
    // the base64 alphabet, which makes the signature invalid. In a completed answer, thinking
    // without a state is left out; here it is kept between two marker lines.
    EXPECT_EQ(
        messages[1]["content"][0],
        json::parse(
            R"({"type":"text","text":"\n[Thinking from interrupted response]\ndeep\n[End of recorded thinking]\n"})"));
    // With a valid one it stays thinking.
    messages = messages_of({prompt("go"), invocation(), thinking("deep"),
                            state(R"({"signature":"c2ln","type":"thinking"})"), Event::Interrupt{},
                            prompt("stop")});
    EXPECT_EQ(messages[1]["content"][0],
              json::parse(R"({"type":"thinking","thinking":"deep","signature":"c2ln"})"));
}

TEST(AnthropicBody, CompactionStartsTheHistory) {
    // The prompt before the compaction is gone from the request. The summary takes its place as a
    // user text, which is why it shares one message with the prompt that follows.
    auto messages =
        messages_of({prompt("old"), Event::Compaction{"anthropic", "m", "default", "we talked", {}},
                     prompt("new")});
    EXPECT_EQ(messages, json::parse(R"([{"role":"user","content":[
        {"type":"text","text":"This conversation was compacted. A summary of the conversation so far:\n\nwe talked"},
        {"type":"text","text":"new"}]}])"));
}

// Builds one request as text. A null `replays` makes `build` start from nothing, which gives the
// expected value for the same session built with one.
std::string text_of(const anthropic::Replays* replays, const core::session::Session& session,
                    std::uint64_t limit = provider_common::request_limit::anthropic) {
    // `build` records what it keeps through this pointer. The object behind it must therefore not
    // be declared const, since writing to such an object through the cast would be undefined.
    auto built = anthropic::build("claude-test", session, std::nullopt, {}, limit,
                                  const_cast<anthropic::Replays*>(replays));
    if (!built) return "error: " + fake::describe(built.error());
    return anthropic::text(*built);
}

// As a session grows, each request built on what the last one kept is the request built anew,
// byte for byte, whatever the events in between undo, shorten or leave unanswered.
TEST(AnthropicBody, RequestsBuiltOnKeptMessagesAreTheWholeBuild) {
    // One round of a tool loop, six events from the invocation to the result. The id ends the
    // output, so rounds give different texts: `step("a")` reads "xa", and `step("a", 900)` gives
    // 901 characters.
    auto step = [](std::string id, std::size_t read = 1) {
        return std::vector<Event>{
            invocation(),        text("reading"),
            call(id, "fs_read"), arguments(id, R"({"path":"a.txt"})"),
            completed(),         output(id, {Content::Text{std::string(read, 'x') + id}})};
    };
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::uint64_t limit = provider_common::request_limit::anthropic;
    };
    // The first history is a plain loop and the last one just has long outputs. Those between put
    // a disturbing event after at least one full step and then go on, so that requests made after
    // it are compared as well. The last case also sets its own limit, 65536 + 2000 = 67536,
    // against four outputs of 901 characters.
    std::vector<Case> cases{
        {"steps of a tool loop", joined({{prompt("go")},
                                         step("a"),
                                         step("b"),
                                         step("c"),
                                         {invocation(), text("done"), completed()}})},
        {"an interrupted answer",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), text("half"), call("b", "fs_read"), Event::Interrupt{}},
                 {prompt("again")},
                 step("c")})},
        {"a compaction",
         joined({{prompt("go")},
                 step("a"),
                 step("b"),
                 {Event::Compaction{"anthropic", "claude-test", "default", "we read", {}}},
                 {prompt("on")},
                 step("c")})},
        {"a rollback", joined({{prompt("go")},
                               step("a"),
                               step("b"),
                               {Event::Rollback{6}},
                               {prompt("other")},
                               step("c")})},
        {"an answer cut at the token limit",
         joined({{prompt("go")},
                 step("a"),
                 {invocation(), text("long"), failed(StopReason::Kind::MaxTokens)},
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
        // Names the case in a failure message, as the same assertion runs for each of them.
        SCOPED_TRACE(c.name);
        fake::each_request<anthropic::Replays>(
            c.events, [&](auto& replays, const core::session::Session& session, std::size_t) {
                // The left side may reuse what earlier requests kept, the right side has nothing
                // to reuse. It does not matter which is built first, because the right side leaves
                // `replays` alone.
                EXPECT_EQ(text_of(&replays, session, c.limit), text_of(nullptr, session, c.limit));
            });
    }

    // What is kept is used, and only for the session it was made of.
    anthropic::Replays replays;
    // One prompt and three steps of six events make 19 events.
    auto loop = joined({{prompt("go")}, step("a"), step("b"), step("c")});
    // Sends the session after each of its 19 events with the same `replays`, as a running session
    // would. The texts are thrown away, since this loop is just there to fill what is kept.
    for (std::size_t count = 1; count <= loop.size(); ++count)
        (void)text_of(&replays, recorded(loop, count));
    // "s1" is the id these sessions were recorded under. The assertion has to stop the test if
    // nothing is found, because `kept` is dereferenced next.
    auto kept = replays.find("s1");
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->marks.size(), 12u);
    // Has the same shape and number of events as `loop` but different texts, so a wrongly reused
    // message would show in the bytes.
    auto other = joined({{prompt("stop")}, step("x"), step("y"), step("z")});
    for (auto session : {recorded(other, other.size()), recorded(other, other.size(), "s2")}) {
        // The first of the two sessions carries the id of the kept one. Its start is moved by an
        // hour, so it differs in time as well as in text; reuse that went by the id alone would
        // send the old messages and fail the comparison.
        session.events.front().first += std::chrono::hours(1);  // recorded anew
        EXPECT_EQ(text_of(&replays, session), text_of(nullptr, session));
    }
}

TEST(AnthropicBody, SameHistorySameBytes) {
    // Makes a new list on each call, so the two bodies share no events. The arguments put `b`
    // before `a`, which would show an order that varies between builds. The API's prompt cache
    // matches a prefix exactly, so differing bytes would miss it.
    auto events = [] {
        return std::vector<Event>{prompt("go"),
                                  invocation(),
                                  text("a"),
                                  call("t", "x"),
                                  arguments("t", R"({"b":1,"a":2})"),
                                  completed(),
                                  output("t", {Content::Text{"r"}})};
    };
    EXPECT_EQ(body_of(events()), body_of(events()));
}

}  // namespace
