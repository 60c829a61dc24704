// The requests of the xAI and DeepSeek providers: the conversion of a session, the body, where
// it goes and with which headers, and the failures before the answer streams.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "providers/common/chat/tests/support.hpp"
#include "providers/deepseek/conversion.hpp"
#include "providers/deepseek/deepseek.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/xai/conversion.hpp"
#include "providers/xai/xai.hpp"

namespace {

using ::testing::ElementsAre;
using namespace chat_fake;
using core::session::StopReason;
using core::session::ToolOutcome;
using Error = core::provider::ModelProviderError;

// The schema is written with "type" before "properties"; the expected bodies below have them in
// sorted order.
const core::extension::tool::ToolInfo fs_read{
    "fs_read", "Read a file",
    nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")};

// The shortest normal answer: one chunk with an empty delta and a finish reason, then the end
// mark. The tests see it as a single completion with stop=end_turn and no items.
const std::string done =
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

// A PNG prompt, a call and its result, an interrupted call (whose late result is not sent) and
// an answer cut off at the output limit, all answered by `provider`.
core::session::Session fixture_session(const std::string& provider) {
    // Four bytes are enough, as the image is not decoded here: they become iVBORw== in the data
    // URL of the expected messages.
    core::session::File png{"image/png", {0x89, 'P', 'N', 'G'}};
    // The arguments of c1 come in two pieces and must be joined in the request. The interrupted
    // answer has no completion event, and the last answer ends in an error whose stop reason is
    // the token limit, which is what makes it one to continue.
    return fake::session_of({
        prompt("Read a.txt", {png}),
        invocation(provider),
        thinking("Plan."),
        text("Reading."),
        call("c1", "fs_read"),
        arguments("c1", R"({"path":)"),
        arguments("c1", R"("a.txt"})"),
        completed(std::nullopt, StopReason::of(StopReason::Kind::ToolUse)),
        Event::ToolStart{"c1"},
        result("c1", "alpha"),
        invocation(provider),
        call("c2", "fs_read"),
        arguments("c2", R"({"path":"b.txt"})"),
        Event::Interrupt{},
        result("c2", ToolOutcome::NotRun{"interrupted"}),
        prompt("Go on"),
        invocation(provider),
        text("Part one"),
        completed(Error::Response{"cut off"}, StopReason::of(StopReason::Kind::MaxTokens)),
    });
}

// The messages both services get for the fixture session, before its end.
const std::string fixture_messages =
    R"({"content":"Be brief.","role":"system"},)"
    R"({"content":"Read a.txt","role":"user"},)"
    R"({"content":[{"image_url":{"url":"data:image/png;base64,iVBORw=="},"type":"image_url"}],"role":"user"},)"
    R"({"content":"Reading.","reasoning_content":"Plan.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"fs_read"},"id":"c1","type":"function"}]},)"
    R"({"content":"alpha","role":"tool","tool_call_id":"c1"},)"
    R"({"content":"\n[Response interrupted by the user.]","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"b.txt\"}","name":"fs_read"},"id":"c2","type":"function"}]},)"
    R"({"content":"{\"error\":\"the user interrupted the response before the tool ran\"}","role":"tool","tool_call_id":"c2"},)"
    R"({"content":"Go on","role":"user"},)";

// Keys stand in alphabetical order at each level, since the tests compare the body as text and not
// as parsed JSON.
const std::string fixture_tools =
    R"("tools":[{"function":{"description":"Read a file","name":"fs_read","parameters":{"properties":{"path":{"type":"string"}},"type":"object"}},"type":"function"}])";

// Covers the whole way from the session to the bytes on the wire. The body is compared as text, so
// a change in key order or spacing fails the test as well.
TEST(Request, XaiSendsTheSessionAsItsCompactSortedBody) {
    Api api;
    api.on("chat/completions", stream_of(done));
    auto provider = xai::Xai::with_base_url(logged_in("xai"), api.base());
    ASSERT_TRUE(provider);
    // The output limit of 8000 is given on purpose: the body below must not mention it, while the
    // DeepSeek test expects the same number as max_tokens.
    core::provider::ModelInfo model{"grok-test", "high", 131072, 8000, false, false};
    // The events have to be pulled to the end, because the request goes out during the pulling and
    // not in invoke().
    auto events = fake::describe(fake::pull_all(
        provider->invoke(model, fixture_session("xai"), "Be brief.", {fs_read}, {})));
    EXPECT_THAT(events, ElementsAre("invocation xai/grok-test:high", "completion stop=end_turn"));

    auto sent = api.received("chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "korvel/0.0.87");
    // The header carries the id of the session, which is s1 unless the test gives another.
    EXPECT_EQ(sent[0].header("x-grok-conv-id"), "s1");
    // No output limit; the history ends with an answer, so the model is asked to go on.
    EXPECT_EQ(sent[0].body, R"({"messages":[)" + fixture_messages +
                                R"({"content":"Part one","role":"assistant"},)"
                                R"({"content":"Continue from where you stopped.","role":"user"}],)"
                                R"("model":"grok-test","reasoning_effort":"high","stream":true,)"
                                R"("stream_options":{"include_usage":true},)" +
                                fixture_tools + "}");
}

// The same session as in the xAI test, but the text that was cut off stays the last message,
// marked as a prefix, and no user message asks the model to go on. This form goes to a path of its
// own.
TEST(Request, DeepSeekContinuesTheCutOffTextAsAPrefixOnTheBetaPath) {
    Api api;
    api.on("beta/chat/completions", stream_of(done));
    auto provider = deepseek::DeepSeek::with_base_url(logged_in("deepseek"), api.base());
    ASSERT_TRUE(provider);
    // An effort of "default" leaves reasoning_effort out of the body, unlike the "high" of the xAI
    // test.
    core::provider::ModelInfo model{"deepseek-test", "default", 131072, 8000, false, false};
    auto events = fake::describe(fake::pull_all(
        provider->invoke(model, fixture_session("deepseek"), "Be brief.", {fs_read}, {})));
    EXPECT_THAT(events, ElementsAre("invocation deepseek/deepseek-test:default",
                                    "completion stop=end_turn"));

    auto sent = api.received("beta/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    // Together with the single request above, this shows that the ordinary path was not tried
    // first.
    EXPECT_TRUE(api.received("chat/completions").empty());
    EXPECT_FALSE(sent[0].has("x-grok-conv-id"));
    EXPECT_EQ(
        sent[0].body,
        R"({"max_tokens":8000,"messages":[)" + fixture_messages +
            R"({"content":"Part one","prefix":true,"role":"assistant"}],)"
            R"("model":"deepseek-test","stream":true,"stream_options":{"include_usage":true},)" +
            fixture_tools + "}");
}

// Turns the list into one JSON array, so that a whole conversation can be compared with a single
// literal.
std::string dump(const std::vector<nlohmann::json>& messages) {
    return nlohmann::json(messages).dump();
}

TEST(Request, ReplaysAnswersByEachServicesRules) {
    // Two answers in a row (the first cut off), thinking of another provider, arguments that are
    // a JSON array, and an answer that failed otherwise.
    auto session = fake::session_of({
        prompt("hi"),
        invocation("anthropic"),
        thinking("theirs"),
        text("One"),
        completed(Error::Response{"cut"}, StopReason::of(StopReason::Kind::MaxTokens)),
        invocation("deepseek"),
        thinking("ours"),
        text(" two"),
        call("c1", "f"),
        arguments("c1", "[1]"),
        completed(),
        result("c1", ToolOutcome::Failure{"no such file"}),
        invocation("deepseek"),
        text("lost"),
        completed(Error::Response{"failed"}),
    });
    // xAI keeps the two answers apart and puts a request to continue between them. The arguments
    // [1] are not an object and are sent as {}. The thinking "theirs" is left out, and so is the
    // answer "lost", whose error came without the token limit as its stop reason.
    auto xai_messages = xai::messages(session);
    ASSERT_TRUE(xai_messages);
    EXPECT_EQ(
        dump(*xai_messages),
        R"([{"content":"hi","role":"user"},{"content":"One","role":"assistant"},)"
        R"({"content":"Continue from where you stopped.","role":"user"},)"
        R"({"content":" two","reasoning_content":"ours","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]},)"
        R"({"content":"{\"error\":\"no such file\"}","role":"tool","tool_call_id":"c1"}])");
    // DeepSeek gets the two answers as one message, "One" and " two" giving "One two", with no
    // prompt in between, and the arguments [1] as they were.
    auto deepseek_messages = deepseek::messages(session);
    ASSERT_TRUE(deepseek_messages);
    EXPECT_EQ(
        dump(*deepseek_messages),
        R"([{"content":"hi","role":"user"},)"
        R"({"content":"One two","reasoning_content":"ours","role":"assistant","tool_calls":[{"function":{"arguments":"[1]","name":"f"},"id":"c1","type":"function"}]},)"
        R"({"content":"{\"error\":\"no such file\"}","role":"tool","tool_call_id":"c1"}])");

    // A last answer without text is followed by the continuation prompt; one whose calls have
    // no result, by their not-run results.
    Api api;
    // Registered twice, one answer for each of the two invocations below. Neither session ends in
    // a cut-off text, so both requests go to the ordinary path.
    api.on("chat/completions", stream_of(done));
    api.on("chat/completions", stream_of(done));
    auto provider = deepseek::DeepSeek::with_base_url(logged_in("deepseek"), api.base());
    ASSERT_TRUE(provider);
    auto thought =
        fake::session_of({prompt("hi"), invocation("deepseek"), thinking("hmm"), completed()}, "");
    fake::pull_all(provider->invoke({"d", "default"}, thought, std::nullopt, {}, {}));
    // The call has neither arguments nor a result. A result must be made up for it, so that the
    // request does not end with an unanswered call.
    auto called =
        fake::session_of({prompt("hi"), invocation("deepseek"), call("c9", "f"), completed()}, "");
    fake::pull_all(provider->invoke({"d", "default"}, called, std::nullopt, {}, {}));
    auto sent = api.received("chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["messages"].back(),
              nlohmann::json({{"content", "Continue from where you stopped."}, {"role", "user"}}));
    // The model was given by name and effort alone, so there is no output limit to send.
    EXPECT_FALSE(body.contains("max_tokens"));
    // The text differs from the one for a user's interruption in the fixture messages, because
    // this session holds no Interrupt event.
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["messages"].back(),
              nlohmann::json({{"content", R"({"error":"korvel ended before the tool finished"})"},
                              {"role", "tool"},
                              {"tool_call_id", "c9"}}));
}

// A tool message holds one text, so the parts of an output are joined with line breaks. JSON is
// written compactly with sorted keys, but a JSON string goes in as its plain characters, without
// quotes or escapes. A file is replaced by a note with its type and size, here 3 bytes.
TEST(Request, ToolOutputsBecomeTexts) {
    ToolOutcome output = ToolOutcome::Output{{
        core::session::Content::Text{"line"},
        core::session::Content::Json{nlohmann::json::parse(R"({"b":1,"a":[true]})")},
        core::session::Content::Json{"quoted \"text\""},
        core::session::File{"image/png", {1, 2, 3}},
    }};
    EXPECT_EQ(
        xai::tool_output(output),
        "line\n{\"a\":[true],\"b\":1}\nquoted \"text\"\n[image/png file of 3 bytes, which the "
        "xAI API does not accept in tool results]");
    // The note names the service that the request is for, so the two conversions differ in this
    // text.
    EXPECT_EQ(
        deepseek::tool_output(ToolOutcome::Output{{core::session::File{"image/png", {1}}}}),
        "[image/png file of 1 bytes, which the DeepSeek API does not accept in tool results]");
    // An output without parts gives an empty text and not a note.
    EXPECT_EQ(xai::tool_output(ToolOutcome::Output{{}}), "");
}

// Whatever goes wrong, the caller sees the same shape: the invocation, then one completion that
// carries the error. No exception and no missing completion has to be handled.
TEST(Request, DeliversEveryFailureBeforeTheAnswerAsTheCompletion) {
    // A case without an `answer` must fail before anything is sent; with one, the service is asked
    // and its reply is the failure.
    struct Case {
        std::string name;
        bool logged_in;
        std::vector<Event> events;
        std::optional<Answer> answer;
        std::string completion;
    };
    // A session with just a title counts as empty. The type image/PNG is refused although the
    // fixture's image/png is accepted, so case matters. The 401 shows the message from the JSON
    // body and the request ID; the 503 is marked retryable, has no body to quote, and drops its
    // request ID, which contains non-ASCII bytes. A status of 200 is still a failure when the
    // content type is not an event stream.
    const std::vector<Case> cases = {
        {"empty session",
         true,
         {Event::Title{"t", std::nullopt}},
         std::nullopt,
         "completion error=request cannot invoke an xAI model with an empty session"},
        {"attachment",
         true,
         {prompt("", {core::session::File{"image/PNG", {1}}})},
         std::nullopt,
         "completion error=request xAI does not accept image/PNG attachments (expected a PNG, "
         "JPEG, GIF, or WebP image)"},
        {"not logged in",
         false,
         {prompt("hi")},
         std::nullopt,
         "completion error=config not logged in to xAI"},
        {"refused",
         true,
         {prompt("hi")},
         Answer{401,
                R"({"error":"Incorrect API key provided"})",
                "application/json",
                {{"x-request-id", "req-9"}}},
         "completion error=api 401 xAI API returned 401 Unauthorized: Incorrect API key provided "
         "(request ID: req-9)"},
        {"overloaded",
         true,
         {prompt("hi")},
         Answer{503, "", "text/plain", {{"x-request-id", "r\xc3\xa9q"}}},
         "completion error=retryable api 503 xAI API returned 503 Service Unavailable"},
        {"no event stream",
         true,
         {prompt("hi")},
         Answer{200, R"({"ok":1})", "application/json", {}},
         R"(completion error=response xAI returned application/json instead of an event stream: {"ok":1})"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that the count of requests at the end belongs to this
        // case alone.
        Api api;
        if (c.answer) api.on("chat/completions", *c.answer);
        auto provider =
            xai::Xai::with_base_url(c.logged_in ? logged_in("xai") : memory_store(), api.base());
        ASSERT_TRUE(provider);
        auto events = fake::describe(fake::pull_all(
            provider->invoke({"grok-test", "default"}, fake::session_of(c.events), "S", {}, {})));
        EXPECT_THAT(events, ElementsAre("invocation xai/grok-test:default", c.completion))
            << c.name;
        // Exactly one request also for the 503: the error is reported as retryable, but the
        // provider does not retry it here.
        EXPECT_EQ(api.received().size(), c.answer ? 1u : 0u) << c.name;
    }
}

TEST(Request, SendsNothingUntilPulledPastTheInvocationAndNamesOnlySavedSessions) {
    Api api;
    api.on("chat/completions", stream_of(done));
    auto provider = xai::Xai::with_base_url(logged_in("xai"), api.base());
    ASSERT_TRUE(provider);
    {
        // The inner scope destroys the iterator after its first event, the invocation. The answer
        // registered above is thus still unused for the second call.
        auto events = provider->invoke({"g", "default"}, fake::session_of({prompt("hi")}),
                                       std::nullopt, {}, {});
        ASSERT_TRUE(events->next());
    }
    EXPECT_TRUE(api.received().empty());

    // The empty id makes the session a draft.
    fake::pull_all(provider->invoke({"g", "default"}, fake::session_of({prompt("hi")}, ""),
                                    std::nullopt, {}, {}));
    auto sent = api.received("chat/completions");
    // A count of one covers the abandoned call too: it did not send anything later either.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has("x-grok-conv-id")) << "a draft has no identifier";
    auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"content":"hi","role":"user"}])"))
        << "no system prompt, no system message";
    // An empty list of tools leaves the key out instead of sending an empty array.
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("reasoning_effort"));
}

TEST(Request, StopsWaitingForTheServiceOnceCancelled) {
    using namespace std::chrono_literals;
    // Holds the connection open for up to 5 seconds without a reply, so the client is left waiting
    // for the response.
    loopback::RawServer stalled([](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 5s);  // never answers
    });
    auto provider = deepseek::DeepSeek::with_base_url(logged_in("deepseek"), stalled.url("/v1"));
    ASSERT_TRUE(provider);
    // Shared by the interrupter thread, which sets it, and the provider's cancellation check,
    // which reads it; hence atomic, and owned by both lambdas.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto events = provider->invoke({"d", "default"}, fake::session_of({prompt("hi")}), std::nullopt,
                                   {}, [cancelled] { return cancelled->load(); });
    // Takes the invocation first, so that the next pull is the one that sends the request and
    // waits.
    ASSERT_TRUE(events->next());
    std::thread interrupter([cancelled] {
        std::this_thread::sleep_for(100ms);
        cancelled->store(true);
    });
    auto start = std::chrono::steady_clock::now();
    // Expectations rather than assertions from here to the join: leaving the test while the thread
    // is still joinable would end the whole program.
    EXPECT_FALSE(events->next()) << "a cancelled call ends without a completion";
    interrupter.join();
    // Cancellation comes after about 100 ms. The bound of 3 seconds leaves room for a slow machine
    // and is still below the 5 seconds of the server, so a wait that ends just because the server
    // gives up does not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
