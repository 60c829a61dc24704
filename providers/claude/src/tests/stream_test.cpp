/*
 * Runs the stream against a scripted fake of the Claude Code child and checks the session events
 * that come out. The small JSON builders make the lines the child sends; a test puts them in a
 * script, hands it to tests::Fake, and run() takes a connection through start, initialize and
 * begin before draining the Stream into a Run. Assertions then look at the collected events, at
 * the lines the child received and at its command line and environment. One test drives the Stream
 * by hand to cancel it midway, and one feeds Tokens alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "providers/claude/src/protocol.hpp"
#include "providers/claude/src/stream/stream.hpp"
#include "providers/claude/src/tests/fake.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace claude::stream {
namespace {

using core::provider::ModelProviderError;
using core::session::ModelResponse;
using core::session::StopReason;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json event(json body) {
    return {{"type", "stream_event"}, {"event", std::move(body)}};
}
// Other tests rely on the default usage: output 1 here and output 7 in message_delta are the two
// numbers behind the usage checks on text_answer.
json message_start(json usage = {{"input_tokens", 10}, {"output_tokens", 1}}) {
    return event({{"type", "message_start"},
                  {"message", {{"id", "msg_1"}, {"model", "claude-opus-4"}, {"usage", usage}}}});
}
json block_start(int index, json block) {
    return event({{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
}
// The index ties a fragment to the block_start that carries the same number.
json delta(int index, json body) {
    return event({{"type", "content_block_delta"}, {"index", index}, {"delta", body}});
}
json text(int index, std::string fragment) {
    return delta(index, {{"type", "text_delta"}, {"text", std::move(fragment)}});
}
json block_stop(int index) {
    return event({{"type", "content_block_stop"}, {"index", index}});
}
json message_delta(std::string reason, json usage = {{"output_tokens", 7}}) {
    return event(
        {{"type", "message_delta"}, {"delta", {{"stop_reason", reason}}}, {"usage", usage}});
}
json user(std::string words) {
    return {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", words}}})}};
}
json assistant(std::string words) {
    return {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", words}}})}};
}
// Two ids are in play: `id` names the outer control request, while `message` holds the JSON-RPC id
// that the answer repeats inside mcp_response. Request "m1", for example, wraps the call with id
// 1.
json mcp(std::string id, json message) {
    return {
        {"type", "control_request"},
        {"request_id", id},
        {"request", {{"subtype", "mcp_message"}, {"server_name", "korvel"}, {"message", message}}}};
}

// The text comes in two fragments so that a test can tell whether they are passed on one by one or
// joined.
const std::vector<json> text_answer = {
    message_start(), block_start(0, {{"type", "text"}, {"text", ""}}),
    text(0, "Hel"),  text(0, "lo"),
    block_stop(0),   message_delta("end_turn")};

core::extension::tool::ToolInfo fs_read() {
    return {"fs_read", "Reads a file", {{"type", "object"}}, false};
}

// What one stream yielded, in order. It owns its events, so it can be examined after run() has
// destroyed the stream.
struct Run {
    std::vector<core::session::Event> events;

    // Expects the completion to be the last event. The reference points into `events` and is valid
    // only while the Run lives and the vector is unchanged.
    const core::session::Event::Completion& completion() const {
        EXPECT_FALSE(events.empty());
        auto* last = std::get_if<core::session::Event::Completion>(&events.back().kind);
        EXPECT_NE(last, nullptr);
        return *last;
    }
    // An empty string stands for no error, so comparing with an expected message also fails when
    // the turn succeeded.
    std::string error() const {
        auto& error = completion().error;
        return error ? error->message() : "";
    }
    std::vector<ModelResponse> responses() const {
        std::vector<ModelResponse> items;
        for (auto& event : events)
            if (auto* response = std::get_if<core::session::Event::Response>(&event.kind))
                items.push_back(response->response);
        return items;
    }
    // Usage is spread over the events: a response or completion carries the part not reported
    // before it, so the turn's total is the sum. For text_answer, output 1 on the first response
    // and 6 on the completion make 7. Only input and output are added up.
    core::session::Usage total() const {
        core::session::Usage sum;
        for (auto& event : events) {
            const core::session::Usage* usage = nullptr;
            if (auto* r = std::get_if<core::session::Event::Response>(&event.kind))
                usage = &r->usage;
            if (auto* c = std::get_if<core::session::Event::Completion>(&event.kind))
                usage = &c->usage;
            // Still null for an event that is neither a response nor a completion.
            if (!usage) continue;
            sum.input += usage->input;
            sum.output += usage->output;
        }
        return sum;
    }
};

// Plays one whole turn. The steps are checked with EXPECT because gtest's ASSERT macros need a
// function that returns void. By default one user message is sent, no tools are offered and
// nothing cancels.
Run run(
    const tests::Fake& fake, std::vector<json> history = {user("hi")},
    std::vector<core::extension::tool::ToolInfo> offered = {},
    process::Cancel cancel = [] { return false; }) {
    auto tools = tools::Tools::make(offered);
    EXPECT_TRUE(tools);
    // The model and effort are fixed here; TextTurnReachesTheChildCleanly builds its expected
    // command line from the same pair.
    auto connection = protocol::Connection::start(fake.config(), protocol::Model{"opus", "high"},
                                                  "", std::move(*tools), cancel);
    EXPECT_TRUE(connection) << connection.error().message();
    auto initialized = connection->initialize();
    EXPECT_TRUE(initialized) << initialized.error().message();
    auto begun = connection->begin(std::move(history));
    EXPECT_TRUE(begun) << begun.error().message();
    Stream stream(std::move(*connection), cancel);
    Run result;
    while (auto item = stream.next()) {
        result.events.push_back(std::move(*item));
        // Keeps a stream that never ends from hanging the test. The check after the loop then
        // fails if the stream still has something to yield.
        if (result.events.size() > 100) break;
    }
    // An ended stream must stay ended when it is asked again.
    EXPECT_FALSE(stream.next());
    return result;
}

TEST(Stream, LeavesOutATokenCountThatCannotBeReadWithOneWarning) {
    Tokens tokens;
    ::testing::internal::CaptureStderr();
    tokens.report({{"input_tokens", -1}, {"output_tokens", 3}, {"cache_read_input_tokens", "2"}});
    tokens.report({{"input_tokens", 1.5},
                   {"output_tokens", 4},
                   {"cache_creation_input_tokens", json::object()},
                   {"output_tokens_details", {{"thinking_tokens", nullptr}}}});
    std::string warnings = ::testing::internal::GetCapturedStderr();
    // A later report replaces an earlier one instead of adding to it: outputs 3 and 4 leave 4, not
    // 7. Counts such as -1, 1.5 or "2" are left at zero.
    EXPECT_EQ(tokens.unsent, (core::session::Usage{0, 4, 0, 0, 0, std::nullopt}));
    // Both reports hold unreadable counts, yet the warning is printed once for the whole Tokens
    // object.
    EXPECT_EQ(warnings,
              "Warning: Claude Code reported a token count that is no count; it is left out of "
              "the usage\n");
}

TEST(Stream, TextTurnReachesTheChildCleanly) {
    // These must be set before run() starts the child, because the environment it inherits is what
    // is tested. The first two must be dropped, the second despite its lower case; the third must
    // survive although it contains the first one's name.
    tests::Variable nested("CLAUDECODE", "1");
    tests::Variable caching("disable_prompt_caching_haiku", "1");
    tests::Variable kept("MY_CLAUDECODE", "1");
    tests::Fake fake(json{{"answer", text_answer}});
    auto result = run(fake);

    auto items = result.responses();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<ModelResponse::Text>(items[0].kind).text, "Hel");
    EXPECT_EQ(std::get<ModelResponse::Text>(items[1].kind).text, "lo");
    auto& first = std::get<core::session::Event::Response>(result.events[0].kind);
    EXPECT_EQ(first.usage.input, 10u);
    EXPECT_EQ(first.usage.output, 1u);
    auto& completion = result.completion();
    EXPECT_FALSE(completion.error);
    EXPECT_EQ(completion.info.stop_reason, StopReason::of(StopReason::Kind::EndTurn));
    EXPECT_EQ(completion.info.model, "claude-opus-4");
    // The child reports running totals: 7 at the end, less the 1 already sent with the first
    // response.
    EXPECT_EQ(completion.usage.output, 6u);

    auto log = fake.log();
    ASSERT_FALSE(log.empty());
    // Comparing with arguments() shows that the list reaches the child unchanged; the two checks
    // after it pin the actual text of the last two entries.
    auto expected = protocol::arguments(false, protocol::Model{"opus", "high"});
    EXPECT_EQ(log[0]["argv"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(expected.back(), "--effort=high");
    EXPECT_EQ(expected[expected.size() - 2], "--model=opus");
    auto& env = log[0]["env"];
    EXPECT_EQ(env["DISABLE_AUTOUPDATER"], "1");
    EXPECT_EQ(env["FORCE_PROMPT_CACHING_5M"], "1");
    EXPECT_FALSE(env.contains("CLAUDECODE"));
    EXPECT_FALSE(env.contains("disable_prompt_caching_haiku"));
    EXPECT_TRUE(env.contains("MY_CLAUDECODE"));
    // The child works in a folder of its own, which must be gone by now, since run() destroyed the
    // stream and its connection on return.
    std::filesystem::path cwd = log[0]["cwd"].get<std::string>();
    EXPECT_NE(cwd, std::filesystem::current_path());
    EXPECT_FALSE(std::filesystem::exists(cwd));

    auto input = fake.input();
    // The handshake comes first, then the single history message. That message has number 1 and,
    // being the last, is the one that asks for an answer.
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[0]["request"]["subtype"], "initialize");
    EXPECT_EQ(input[1]["uuid"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(input[1]["shouldQuery"], true);
}

TEST(Stream, ToolCallThroughTheMcpServer) {
    tests::Fake fake(
        json{{"answer",
              {mcp("m1", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}),
               {{"expect", "m1"}},
               mcp("m2", {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}),
               {{"expect", "m2"}},
               mcp("m3", {{"jsonrpc", "2.0"},
                          {"id", 3},
                          {"method", "tools/call"},
                          {"params", {{"name", "fs_read"}}}}),
               message_start(),
               block_start(0, {{"type", "tool_use"},
                               {"id", "toolu_1"},
                               {"name", "mcp__korvel__fs_read"},
                               {"input", json::object()}}),
               delta(0, {{"type", "input_json_delta"}, {"partial_json", "{\"path\":"}}),
               delta(0, {{"type", "input_json_delta"}, {"partial_json", "\"note.txt\"}"}}),
               block_stop(0),
               message_delta("tool_use")}}});
    auto result = run(fake, {user("read note.txt")}, {fs_read()});

    auto items = result.responses();
    ASSERT_EQ(items.size(), 2u);
    // The model calls the tool by its prefixed name, but the caller must get back the name it
    // offered.
    auto& call = std::get<ModelResponse::ToolCall>(items[0].kind);
    EXPECT_EQ(call.id, "toolu_1");
    EXPECT_EQ(call.name, "fs_read");
    // Unlike text fragments, the two partial_json pieces are joined into one response.
    EXPECT_EQ(std::get<ModelResponse::ToolArguments>(items[1].kind).arguments,
              "{\"path\":\"note.txt\"}");
    EXPECT_FALSE(result.completion().error) << result.error();
    EXPECT_EQ(result.completion().info.stop_reason, StopReason::of(StopReason::Kind::ToolUse));

    // The tools/call request "m3" gets no answer line. The call reaches the caller through the
    // streamed tool_use block instead, which is why four lines are expected and not five.
    auto input = fake.input();
    ASSERT_EQ(input.size(), 4u);  // initialize, the history line and two MCP answers
    auto& init = input[2]["response"]["response"]["mcp_response"];
    EXPECT_EQ(init["id"], 1);
    EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
    auto& list = input[3]["response"]["response"]["mcp_response"]["result"]["tools"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "fs_read");
    auto argv = fake.log()[0]["argv"].get<std::vector<std::string>>();
    // One wildcard covers the server's tools, so the command line need not list them by name.
    EXPECT_THAT(argv, ::testing::Contains("mcp__korvel__*"));
}

TEST(Stream, ReplayPausesAfterEachUserLine) {
    tests::Fake fake(json{{"answer", text_answer}});
    auto result = run(fake, {user("one"), assistant("two"), user("three")});
    EXPECT_FALSE(result.completion().error) << result.error();

    auto input = fake.input();
    ASSERT_EQ(input.size(), 4u);
    // Numbers follow the position in the whole history, assistant messages included: the user
    // lines get 1 and 3, and the assistant line between them becomes history_2.
    EXPECT_EQ(input[1]["uuid"], "00000000-0000-4000-8000-000000000001");
    // An earlier user line is replayed without asking for a response; only the last one sets
    // shouldQuery.
    EXPECT_EQ(input[1]["shouldQuery"], false);
    EXPECT_EQ(input[2]["type"], "assistant");
    EXPECT_EQ(input[2]["message"]["id"], "history_2");
    // The history entry has no stop reason or usage of its own, so both are filled in, the usage
    // with zeros.
    EXPECT_EQ(input[2]["message"]["stop_reason"], "end_turn");
    EXPECT_EQ(input[2]["message"]["usage"]["output_tokens"], 0);
    EXPECT_EQ(input[3]["uuid"], "00000000-0000-4000-8000-000000000003");
    EXPECT_EQ(input[3]["shouldQuery"], true);
}

// One way for the child to misbehave, with the full error text it must lead to and whether that
// error may be retried.
struct Mode {
    std::string name;
    json script;
    std::string error;
    bool retryable = false;
};

std::vector<Mode> modes() {
    // The block uses the bare name without the server prefix, a form that Tools::original also
    // resolves.
    json tool_block =
        block_start(0, {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "fs_read"}});
    // The first three entries go wrong while history is replayed; the others send their bad line
    // as part of the answer. Only second_start is expected to be retryable.
    return {
        {"wrong_ack", {{"ack", "wrong"}}, "Claude Code acknowledged the wrong history message"},
        {"one_turn",
         {{"ack", "turns"}},
         "Claude Code did not acknowledge history without generating a response; update to a "
         "supported CLI version"},
        {"replay_event",
         {{"replay_event", true}},
         "Claude Code generated a response while replaying history"},
        {"can_use_tool",
         {{"answer",
           {{{"type", "control_request"},
             {"request_id", "p"},
             {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}}}}},
         "Claude Code requested permission for an unavailable tool: \"Bash\""},
        {"unnamed_call",
         {{"answer", {mcp("m", {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", 4}}}})}}},
         "Claude Code requested an unnamed MCP tool"},
        {"unauthorized",
         {{"answer",
           {{{"type", "result"},
             {"subtype", "error"},
             {"is_error", true},
             {"api_error_status", 401},
             {"result", "Invalid API key"}}}}},
         "Invalid API key; log in again with `korvel auth login --provider claude`"},
        {"second_start",
         {{"answer", {message_start(), message_start()}}},
         "Claude Code replaced or ended an incomplete streamed response",
         true},
        {"refusal",
         {{"answer", {message_start(), message_delta("refusal")}}},
         "Claude Code model refused to respond"},
        {"max_tokens",
         {{"answer", {message_start(), message_delta("max_tokens")}}},
         "Claude Code response reached the output token limit"},
        {"subagent",
         {{"answer",
           {{{"type", "assistant"},
             {"parent_tool_use_id", "toolu_9"},
             {"message", {{"content", json::array()}}}}}}},
         "Claude Code unexpectedly started a subagent response"},
        {"compacting",
         {{"answer", {{{"type", "system"}, {"subtype", "status"}, {"status", "compacting"}}}}},
         "Claude Code attempted to compact the application-owned conversation"},
        {"content_first",
         {{"answer", {event({{"type", "ping"}}), tool_block}}},
         "Claude Code sent content outside a model response"},
        {"mismatched_stop",
         {{"answer", {message_start(), tool_block, block_stop(0), message_delta("end_turn")}}},
         "Claude Code tool calls do not match its stop reason"},
    };
}

TEST(Stream, FakeModesEndInTheirError) {
    for (const auto& mode : modes()) {
        // Names the mode in a failure message, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(mode.name);
        tests::Fake fake(mode.script);
        // The earlier user line gives the replay modes something to acknowledge, and fs_read is
        // offered so that the tool_block modes do not fail over an unavailable tool.
        auto result = run(fake, {user("one"), assistant("two"), user("three")}, {fs_read()});
        EXPECT_EQ(result.error(), mode.error);
        auto& error = result.completion().error;
        // A missing error ends the whole test here, so the modes after it are not run.
        ASSERT_TRUE(error);
        EXPECT_EQ(std::holds_alternative<ModelProviderError::Retryable>(error->kind),
                  mode.retryable);
    }
}

// Reaching the token limit makes the turn an error, but the completion must still tell the caller
// why the model stopped.
TEST(Stream, StopReasonsOfFailedResponsesAreKept) {
    tests::Fake fake(json{{"answer", {message_start(), message_delta("max_tokens")}}});
    auto result = run(fake);
    EXPECT_EQ(result.completion().info.stop_reason, StopReason::of(StopReason::Kind::MaxTokens));
}

TEST(Stream, RejectedRateLimitWaitsUntilTheReset) {
    // Whole seconds, rounded down, so the wait worked out later cannot exceed 3600.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The reset time arrives on a line of its own before the failed result, so the stream has to
    // remember it until the 429 ends the turn. The assistant line marked rate_limit must not end
    // the turn before that.
    tests::Fake fake(
        json{{"answer",
              {{{"type", "assistant"},
                {"error", "rate_limit"},
                {"message", {{"content", json::array()}, {"id", "msg_x"}}}},
               {{"type", "rate_limit_event"},
                {"rate_limit_info", {{"status", "rejected"}, {"resetsAt", now + 3600}}}},
               {{"type", "result"},
                {"subtype", "error"},
                {"is_error", true},
                {"api_error_status", 429},
                {"result", "rate limited"}}}}});
    auto result = run(fake);
    auto& error = result.completion().error;
    ASSERT_TRUE(error);
    auto* retryable = std::get_if<ModelProviderError::Retryable>(&error->kind);
    ASSERT_NE(retryable, nullptr) << error->message();
    ASSERT_TRUE(retryable->after);
    // The wait is measured when the error is made, a little after `now` was taken; the lower bound
    // leaves almost 100 seconds for a slow run.
    EXPECT_GT(retryable->after->secs, 3500u);
    EXPECT_LE(retryable->after->secs, 3600u);
}

// An exit code of 0 is still a failure here, because no stop reason had arrived.
TEST(Stream, ExitInsideAToolCallKeepsItsPartialArguments) {
    tests::Fake fake(
        json{{"answer",
              {message_start(),
               block_start(0, {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "fs_read"}}),
               delta(0, {{"type", "input_json_delta"}, {"partial_json", "{\"path\":\"no"}}),
               {{"exit", 0}}}}});
    auto result = run(fake, {user("hi")}, {fs_read()});
    auto items = result.responses();
    ASSERT_EQ(items.size(), 2u);
    // The arguments are cut off inside a string and are not valid JSON; they are passed on as
    // received.
    EXPECT_EQ(std::get<ModelResponse::ToolArguments>(items[1].kind).arguments, "{\"path\":\"no");
    EXPECT_THAT(result.error(), StartsWith("Claude Code exited before completing the response: "));
}

TEST(Stream, RepeatedUsageIsCountedOnce) {
    // The same counts appear four times below: at the message start, on the assistant line, in the
    // message delta and in the result. The total must stay 10 and 5, not 40 and 20.
    json usage = {{"input_tokens", 10}, {"output_tokens", 5}};
    tests::Fake fake(
        json{{"answer",
              {message_start(usage),
               block_start(0, {{"type", "text"}, {"text", "x"}}),
               block_stop(0),
               {{"type", "assistant"},
                {"message", {{"id", "msg_1"}, {"usage", usage}, {"content", json::array()}}}},
               message_delta("end_turn", usage),
               {{"type", "result"}, {"subtype", "success"}, {"usage", usage}}}}});
    auto result = run(fake);
    EXPECT_FALSE(result.completion().error) << result.error();
    EXPECT_EQ(result.total().input, 10u);
    EXPECT_EQ(result.total().output, 5u);
}

TEST(Stream, CancellationYieldsNoCompletion) {
    std::atomic<bool> cancelled = false;
    tests::Fake fake(json{{"answer", text_answer}});
    auto tools = tools::Tools::make({});
    // Reads the flag afresh on each call. It holds a reference, so `cancelled` is declared before
    // the connection and stream that use it.
    auto cancel = [&] { return cancelled.load(); };
    auto connection =
        protocol::Connection::start(fake.config(), std::nullopt, "", std::move(*tools), cancel);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->initialize());
    ASSERT_TRUE(connection->begin({user("hi")}));
    Stream stream(std::move(*connection), cancel);
    // One event is taken first so that the cancellation falls mid-answer, with a text fragment and
    // the completion still to come.
    ASSERT_TRUE(stream.next());
    cancelled = true;
    // A cancelled stream just ends: no completion and no error event, however often it is asked.
    EXPECT_FALSE(stream.next());
    EXPECT_FALSE(stream.next());
    auto argv = fake.log()[0]["argv"].get<std::vector<std::string>>();
    // With no model given, the flag must be absent altogether.
    EXPECT_THAT(argv, ::testing::Not(::testing::Contains(HasSubstr("--model"))));
}

}  // namespace
}  // namespace claude::stream
