/*
 * Feeds Anthropic event streams to anthropic::Stream and checks the session events that come out,
 * up to the completion that closes an answer. Recorded answers travel through a loopback HTTP
 * server, timed and very large ones are written to a raw connection, and the tests of size limits
 * use an in-memory source that counts how much was pulled. A completion carries the stop reason,
 * the error, or both, and usage rides on whichever event is yielded next. The time-out tests rely
 * on the progress handle, which is taken from the response before the response is moved into the
 * reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "providers/anthropic/stream.hpp"
#include "providers/anthropic/tests/describe.hpp"
#include "providers/anthropic/tests/fake_api.hpp"
#include "providers/common/model_client.hpp"
// The child runs of the web tests measure a heavy case's peak memory alone.
#include "extensions/web/tests/child.hpp"

namespace {

namespace http = provider_common::http;
using Lines = std::vector<std::string>;

// The events decoded from a recorded answer served by a loopback server through the real
// event-stream reader.
Lines decoded(std::string_view name) {
    std::string text = fake::fixture(name);
    loopback::HttpServer server;
    // The handler refers to `text`, which therefore has to live as long as the server; both end
    // with this function.
    server->Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/event-stream; charset=utf-8");
    });
    auto client = net::http::Client::create({"korvel-test"}).value();
    net::http::Request request;
    request.url = server.url("/");
    auto response = client.send(std::move(request));
    EXPECT_TRUE(response);
    // EXPECT_TRUE records the failure but goes on, and an ASSERT cannot be used in a function that
    // returns a value, so the early return keeps the empty result from being dereferenced.
    if (!response) return {};
    // "Anthropic" is the name that appears in the reader's error messages, and "req_1" comes back
    // as the id in each completion.
    anthropic::Stream stream(http::sse::events(std::move(*response), "Anthropic"), "req_1");
    std::vector<core::session::Event> events;
    while (auto event = stream.next())
        events.push_back(std::move(*event));
    // Asking once more after the end must be harmless and still yield nothing.
    EXPECT_FALSE(stream.next()) << "nothing follows the completion";
    return fake::describe(events);
}

// The counts known at the start go with the first event and the completion carries what was added
// since, so a sum over the events gives the total: 1 + 59 = 60 output tokens in the first answer,
// 1 + 29 = 30 in the second. Events with nothing new to report have no bracket.
TEST(AnthropicStream, UsageIsSpreadOverTheYieldedEvents) {
    EXPECT_EQ(
        decoded("text_usage.sse"),
        (Lines{"text Hel [in 100 out 1 cr 0 cw 0]", "text lo",
               "completion stop=end_turn model=claude-test id=req_1 [in 0 out 59 cr 0 cw 0]"}));
    EXPECT_EQ(
        decoded("thinking.sse"),
        (Lines{"thinking Let me [in 100 out 1 cr 0 cw 0]", "thinking  think",
               R"(state anthropic {"signature":"c2lnbmF0dXJl","type":"thinking"})",
               R"(state anthropic {"data":"cmVkYWN0ZWQ=","type":"redacted_thinking"})",
               "text Done.",
               "completion stop=end_turn model=claude-test id=req_1 [in 0 out 29 cr 5 cw 0]"}));
}

TEST(AnthropicStream, ACountThatCannotBeReadIsLeftOutWithOneWarning) {
    ::testing::internal::CaptureStderr();
    // Decoding has to happen between the two capture calls, or the warning would escape the
    // comparison.
    auto lines = decoded("unreadable_counts.sse");
    std::string warnings = ::testing::internal::GetCapturedStderr();
    // An unreadable count adds 0 and the readable ones still count, here 1 + 6 output tokens.
    EXPECT_EQ(lines, (Lines{"text Kept. [in 0 out 1 cr 0 cw 0]",
                            "completion stop=end_turn model=claude-test id=req_1 [in 0 out 6 cr 0 "
                            "cw 0]"}));
    // The whole of stderr is compared, so a second warning would fail the test as well.
    EXPECT_EQ(warnings,
              "Warning: Anthropic reported a token count that is no count; it is left out of the "
              "usage\n");
}

TEST(AnthropicStream, ToolArgumentsArriveWhenTheirBlockStops) {
    // The call itself is yielded when its block starts and its arguments when the block stops, as
    // one text. The space in {"path": "a.txt"} survives, so the pieces are joined and not written
    // anew as JSON.
    EXPECT_EQ(
        decoded("tool_use.sse"),
        (Lines{"text I'll look. [in 20 out 2 cr 0 cw 0]", "call toolu_1 fs_read",
               R"(arguments toolu_1 {"path": "a.txt"})", "call toolu_2 calc",
               R"(arguments toolu_2 {"a":[true],"x":1})", "call toolu_3 now",
               "arguments toolu_3 {}",
               "completion stop=tool_use model=claude-test id=req_1 [in 0 out 38 cr 0 cw 0]"}))
        << "a repeated stop yields nothing, strays are ignored, nothing is read after the stop";
    // The call was already yielded when its block was replaced, so it stays in the list without an
    // arguments event.
    EXPECT_EQ(decoded("replaced_block.sse"),
              (Lines{"call toolu_1 a [in 100 out 1 cr 0 cw 0]", "text instead",
                     "completion stop=pause model=claude-test id=req_1"}))
        << "a replaced block is dropped without reporting its arguments";
}

TEST(AnthropicStream, BrokenAnswers) {
    // Arguments cut off in the middle are yielded as they stand before the completion. The
    // completion has no stop reason, and its error is retryable.
    EXPECT_EQ(
        decoded("ended_early.sse"),
        (Lines{"call toolu_1 fs_read [in 100 out 1 cr 0 cw 0]", R"(arguments toolu_1 {"path")",
               "completion model=claude-test id=req_1 error=retryable response Anthropic "
               "response stream ended before completion"}));
    // No call event is yielded, which makes the completion the first event and so the one that
    // carries the starting usage.
    EXPECT_EQ(decoded("no_id.sse"),
              (Lines{"completion model=claude-test id=req_1 error=response Anthropic tool call has "
                     "no ID or name [in 100 out 1 cr 0 cw 0]"}));
    // The arguments are yielded raw and then judged: the error follows in the completion and is
    // not retryable. Column 2 is the b of {bad.
    EXPECT_EQ(decoded("invalid_arguments.sse"),
              (Lines{"call toolu_1 fs_read [in 100 out 1 cr 0 cw 0]", "arguments toolu_1 {bad",
                     "completion model=claude-test id=req_1 error=response Anthropic tool call has "
                     "invalid arguments: key must be a string at line 1 column 2"}));
    // Text yielded before the bad event stays. The column is that of the event's own data, counted
    // from 1, and not a position in the stream.
    EXPECT_EQ(
        decoded("invalid_event.sse"),
        (Lines{"text Hi [in 100 out 1 cr 0 cw 0]",
               "completion model=claude-test id=req_1 error=response invalid Anthropic stream "
               "event: missing field `index` at line 1 column 29"}));
}

// An overload reported inside the stream is retryable, and the text already received is kept.
TEST(AnthropicStream, ErrorEvents) {
    EXPECT_EQ(decoded("error_event.sse"),
              (Lines{"text Par [in 100 out 1 cr 0 cw 0]", "text tial",
                     "completion model=claude-test id=req_1 error=retryable response Anthropic "
                     "response stream failed: Overloaded"}));
    // Without a message the whole error object stands in for it as JSON, with sorted keys.
    auto lines = decoded("error_without_message.sse");
    ASSERT_EQ(lines.size(), 1u);
    // The check looks for a part of the line, so whether the error is retryable is left open.
    EXPECT_NE(lines[0].find(
                  R"(Anthropic response stream failed: {"details":{"code":7},"type":"api_error"})"),
              std::string::npos)
        << lines[0];
}

TEST(AnthropicStream, StopReasonsThatEndWithAnError) {
    // The output count here comes to 1 + 4095 = 4096. The stop reason is kept beside the error, so
    // a reader of the completion sees both.
    EXPECT_EQ(
        decoded("max_tokens.sse"),
        (Lines{"text Writing [in 100 out 1 cr 0 cw 0]", "call toolu_1 fs_write",
               R"(arguments toolu_1 {"text":"abc [in 0 out 4095 cr 0 cw 0])",
               "completion stop=max_tokens model=claude-test id=req_1 error=response Anthropic "
               "response reached the output token limit"}))
        << "the usage goes with the next yielded event, here the unfinished call's arguments";
    EXPECT_EQ(decoded("refusal.sse"),
              (Lines{"text I can [in 100 out 1 cr 0 cw 0]",
                     "completion stop=refusal model=claude-test id=req_1 error=response Anthropic "
                     "model refused to respond"}));
    // This stop reason has no kind of its own and is kept as text under other, yet it still gets
    // an error. The next case shows that other alone does not mean failure.
    EXPECT_EQ(decoded("context_window.sse"),
              (Lines{"completion stop=other(model_context_window_exceeded) model=claude-test "
                     "id=req_1 error=response Anthropic response reached the context window limit "
                     "[in 100 out 1 cr 0 cw 0]"}));
    EXPECT_EQ(decoded("unknown_stop.sse"),
              (Lines{"completion stop=other() id=req_1 [in 100 out 1 cr 0 cw 0]"}))
        << "an empty model name is no model";
}

TEST(AnthropicStream, StopReasonTable) {
    using K = core::session::StopReason::Kind;
    // The match is exact: a different case or a trailing space makes the reason Other, without an
    // error.
    const std::pair<const char*, K> plain[] = {
        {"end_turn", K::EndTurn}, {"tool_use", K::ToolUse}, {"stop_sequence", K::StopSequence},
        {"pause_turn", K::Pause}, {"End_Turn", K::Other},   {"end_turn ", K::Other}};
    for (const auto& [text, kind] : plain) {
        auto stop = anthropic::stop_reason(text);
        EXPECT_EQ(stop.reason.kind, kind) << text;
        EXPECT_FALSE(stop.error) << text;
    }
    // The text is kept unchanged, so an unknown reason can still be shown.
    EXPECT_EQ(anthropic::stop_reason("End_Turn").reason.other, "End_Turn");
}

// A served answer: the message start, then what `rest` writes (false: the connection broke).
class Served {
  public:
    // The headers give no Content-Length, so the body lasts until the connection closes. The
    // message start has neither model nor usage, which leaves completions here without them.
    // Whatever `rest` captures by reference must outlive this object, because the server calls it.
    explicit Served(std::function<void(platform::tcp::Connection&)> rest)
        : server_([rest = std::move(rest)](platform::tcp::Connection& connection) {
              (void)connection.write(
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                  "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n");
              rest(connection);
          }) {}

    // The events of the answer through a model client of the given limit.
    std::vector<core::session::Event> events(std::chrono::milliseconds limit) {
        auto client = provider_common::http::model_client("korvel-test", limit);
        EXPECT_TRUE(client);
        auto response = client->send({.url = server_.url()});
        EXPECT_TRUE(response);
        if (!response) return {};
        // The progress handle must be taken first, since the next statement moves the response
        // away. The stream uses the handle to report content, and the time limit is measured
        // against those reports.
        auto progress = response->progress();
        anthropic::Stream stream(http::sse::events(std::move(*response), "Anthropic"), std::nullopt,
                                 std::move(progress));
        std::vector<core::session::Event> events;
        while (auto event = stream.next())
            events.push_back(std::move(*event));
        return events;
    }

  private:
    // The server lives as long as this object, so the events must be read before it goes out of
    // scope.
    loopback::RawServer server_;
};

// Returns false as soon as a write fails, which is how a long writer notices that the reader has
// hung up, and true when the whole time has passed. The first event is written without waiting.
bool write_for(platform::tcp::Connection& connection, std::string_view event,
               std::chrono::milliseconds every, std::chrono::milliseconds total) {
    auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
        if (!connection.write(event)) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The empty line ends the event; without it the reader would go on collecting fields.
std::string sse(std::string_view type, const std::string& data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data);
}

// Only new text, thinking or argument bytes are progress: an answer that keeps sending block
// starts, empty deltas, signatures or usage and nothing else ends as a time-out of the limit.
TEST(AnthropicStream, KeepAlivesThatLookLikeContentAreNoProgress) {
    using namespace std::chrono_literals;
    // In these format strings {{ and }} stand for single braces, so the closing }}} is the end of
    // the placeholder followed by one literal brace. The index is always 0, so a repeated start
    // replaces the block before it.
    auto start = [](std::string_view block) {
        return sse(
            "content_block_start",
            fmt::format(R"({{"type":"content_block_start","index":0,"content_block":{}}})", block));
    };
    auto delta = [](std::string_view body) {
        return sse("content_block_delta",
                   fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{}}})", body));
    };
    struct Case {
        std::string name;
        std::string first;  // written once
        std::string again;  // written every 100 ms
    };
    // An empty `first` means that nothing is sent before the repeated part, so that part follows
    // the message start directly.
    const std::vector<Case> cases = {
        {"ping", "", sse("ping", R"({"type":"ping"})")},
        {"comment", "", ": ping\n\n"},
        {"empty text", start(R"({"type":"text","text":""})"),
         delta(R"({"type":"text_delta","text":""})")},
        {"empty redacted block", "", start(R"({"type":"redacted_thinking","data":""})")},
        {"one-byte signature", start(R"({"type":"thinking","thinking":""})"),
         delta(R"({"type":"signature_delta","signature":"s"})")},
        {"usage only", "",
         sse("message_delta",
             R"({"type":"message_delta","delta":{},"usage":{"output_tokens":1}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Something arrives every 100 ms, about seven times within the limit of 700 ms, so a
        // time-out that merely waits for bytes would not fire. The writer would go on for 30 s but
        // stops when the reader closes the connection.
        Served sending([&](platform::tcp::Connection& connection) {
            if (!c.first.empty() && !connection.write(c.first)) return;
            write_for(connection, c.again, 100ms, 30s);
        });
        auto started = std::chrono::steady_clock::now();
        auto events = sending.events(700ms);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(events.empty());
        // The completion is looked for at the end, since the block content may have yielded events
        // before it.
        const auto* completion = std::get_if<core::session::Event::Completion>(&events.back().kind);
        ASSERT_TRUE(completion && completion->error);
        EXPECT_EQ(completion->error->message(),
                  "failed to read the Anthropic response: operation timed out: no progress for "
                  "700 ms");
        // The bound is far below the 30 s of the writer, so passing it shows that the reader gave
        // up and did not wait for the answer to end.
        EXPECT_LT(took, 10s);
    }
}

// Pings and keep-alive comments are no progress: an answer of nothing else ends as a time-out
// of the limit, while one whose content keeps coming is never cut.
TEST(AnthropicStream, AnAnswerWithoutProgressEndsAsATimeOut) {
    using namespace std::chrono_literals;
    for (std::string_view keep_alive :
         {"event: ping\ndata: {\"type\":\"ping\"}\n\n", ": ping\n\n"}) {
        SCOPED_TRACE(std::string(keep_alive));
        Served pinging([&](platform::tcp::Connection& connection) {
            write_for(connection, keep_alive, 100ms, 30s);
        });
        auto started = std::chrono::steady_clock::now();
        auto events = pinging.events(700ms);
        auto took = std::chrono::steady_clock::now() - started;
        // Keep-alives yield nothing, so the completion is the sole event.
        ASSERT_EQ(events.size(), 1u);
        const auto* completion = std::get_if<core::session::Event::Completion>(&events[0].kind);
        ASSERT_TRUE(completion && completion->error);
        // The time-out is retryable and marked as such by timed_out, so a caller need not search
        // the message for it.
        const auto* retryable =
            std::get_if<core::provider::ModelProviderError::Retryable>(&completion->error->kind);
        ASSERT_TRUE(retryable) << completion->error->message();
        EXPECT_TRUE(retryable->timed_out);
        EXPECT_EQ(completion->error->message(),
                  "failed to read the Anthropic response: operation timed out: no progress for "
                  "700 ms");
        // The lower bound shows that the answer was not cut before the limit had passed.
        EXPECT_GE(took, 700ms);
        EXPECT_LT(took, 10s);
    }

    // Each delta adds one space to the arguments. The 2800 ms are four times the limit of 700 ms,
    // and next() has no event to return in that time, so progress must be counted when the bytes
    // arrive and not when an event is yielded.
    Served writing([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
            "\"content_block\":{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"n\"}}\n\n");
        // Tool input only, which yields no event until the block ends, for four limits.
        if (!write_for(connection,
                       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
                       "\"index\":0,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":"
                       "\" \"}}\n\n: ping\n\n",
                       100ms, 2800ms))
            return;
        (void)connection.write(
            "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
            "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    });
    auto events = writing.events(700ms);
    // The three events are the call, its arguments and the completion.
    ASSERT_EQ(events.size(), 3u);
    const auto* completion = std::get_if<core::session::Event::Completion>(&events[2].kind);
    ASSERT_TRUE(completion);
    // The message on the right is evaluated just when the check fails, so an absent error is not
    // dereferenced. Arguments made of nothing but spaces are therefore no error.
    EXPECT_FALSE(completion->error) << completion->error->message();
}

// Data texts handed out in order, counting the pulls.
class Items final : public core::Iterator<provider_common::http::sse::Item> {
  public:
    // The counter is shared because the iterator itself is moved into the stream, where the test
    // can no longer reach it.
    Items(std::vector<std::string> texts, std::shared_ptr<std::size_t> pulled)
        : texts_(std::move(texts)), pulled_(std::move(pulled)) {}
    std::optional<provider_common::http::sse::Item> next() override {
        // The counter is also the position in the list, so it has to start at 0 and must not be
        // changed from outside. Reaching the end does not raise it.
        if (*pulled_ == texts_.size()) return std::nullopt;
        return texts_[(*pulled_)++];
    }

  private:
    std::vector<std::string> texts_;
    std::shared_ptr<std::size_t> pulled_;
};

// Arguments past the limit end the answer at once with what was gathered, which the agent takes
// for an answer past its limit.
TEST(AnthropicStream, ArgumentsPastTheLimitEndTheAnswer) {
    // These two items come before the argument pieces and are the 2 in the pull count at the end.
    std::vector<std::string> items{
        R"({"type":"message_start","message":{}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})"};
    // A piece is 1 MiB, so 64 of them reach the limit exactly and the 65th passes it.
    std::string piece(1 << 20, 'a');
    std::string delta =
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
        piece + R"("}})";
    // 70 pieces are more than the stream should take, which leaves 5 and the message stop unread.
    for (int i = 0; i < 70; ++i)
        items.push_back(delta);
    items.push_back(R"({"type":"message_stop"})");
    auto pulled = std::make_shared<std::size_t>(0);
    anthropic::Stream stream(std::make_unique<Items>(std::move(items), pulled), std::nullopt);
    std::vector<core::session::Event> events;
    while (auto event = stream.next())
        events.push_back(std::move(*event));
    // The block never stops, yet the arguments are yielded, between the call and the completion.
    ASSERT_EQ(events.size(), 3u);
    const auto* arguments = std::get_if<core::session::ModelResponse::ToolArguments>(
        &std::get<core::session::Event::Response>(events[1].kind).response.kind);
    ASSERT_TRUE(arguments);
    // What is kept is cut to one byte more than the limit, 67108864 + 1, and not to the end of the
    // piece. That extra byte lets a receiver with the same limit see that it was passed.
    EXPECT_EQ(arguments->arguments.size(), (std::size_t{64} << 20) + 1);
    const auto* completion = std::get_if<core::session::Event::Completion>(&events[2].kind);
    ASSERT_TRUE(completion && completion->error);
    EXPECT_EQ(completion->error->message(),
              "Anthropic tool call arguments exceed the limit of 64 MiB");
    // 67 of the 73 items were pulled.
    EXPECT_EQ(*pulled, 2u + 65u) << "nothing is read past the piece that passed the limit";
}

// The arguments of a large call are held once while they stream and then once as their item, not
// copied when the block ends (reading them as JSON there takes about two more for a moment); the
// peak is measured in a child.
// Past 10000 content blocks, empty or not, started again under one index or not, the answer
// ends with the limit's message, reading nothing after the block that passed it.
TEST(AnthropicStream, BlocksPastTheLimitEndTheAnswer) {
    // Builds the event as plain text, so `index` and `block` must already be valid JSON.
    auto start = [](std::string index, std::string block) {
        return R"({"type":"content_block_start","index":)" + index + R"(,"content_block":)" +
               block + "}";
    };
    struct Case {
        std::string name;
        std::size_t blocks;
        std::function<std::string(std::size_t)> block;
        bool fails;
    };
    // 10001 blocks are one too many and 10000 are still accepted. The case that always uses index
    // 0 shows that starts are counted, not the blocks held at one time, and the empty ones that a
    // block counts even when it yields nothing.
    const std::vector<Case> cases{
        {"empty text", 10'001,
         [&](std::size_t i) { return start(std::to_string(i), R"({"type":"text","text":""})"); },
         true},
        {"empty redacted thinking", 10'001,
         [&](std::size_t i) {
             return start(std::to_string(i), R"({"type":"redacted_thinking","data":""})");
         },
         true},
        {"tool calls", 10'001,
         [&](std::size_t i) {
             return start(std::to_string(i),
                          R"({"type":"tool_use","id":"t)" + std::to_string(i) + R"(","name":"n"})");
         },
         true},
        {"one index again", 10'001,
         [&](std::size_t) { return start("0", R"({"type":"text","text":""})"); }, true},
        {"at the limit", 10'000,
         [&](std::size_t i) { return start(std::to_string(i), R"({"type":"text","text":""})"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message start takes the first pull and is not a block.
        std::vector<std::string> items{R"({"type":"message_start","message":{}})"};
        for (std::size_t i = 0; i < c.blocks; ++i)
            items.push_back(c.block(i));
        items.push_back(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})");
        items.push_back(R"({"type":"message_stop"})");
        auto pulled = std::make_shared<std::size_t>(0);
        anthropic::Stream stream(std::make_unique<Items>(std::move(items), pulled), std::nullopt);
        std::optional<core::session::Event> last;
        // Just the last event is kept, because the tool calls yield thousands before it.
        while (auto event = stream.next())
            last = std::move(event);
        ASSERT_TRUE(last);
        const auto* completion = std::get_if<core::session::Event::Completion>(&last->kind);
        ASSERT_TRUE(completion);
        // At the limit the stream runs on to the message stop and completes without an error.
        if (!c.fails) {
            EXPECT_FALSE(completion->error) << completion->error->message();
            continue;
        }
        ASSERT_TRUE(completion->error);
        EXPECT_EQ(completion->error->message(),
                  "Anthropic answer exceeds the limit of 10000 content blocks");
        // 1 message start and 10001 blocks make 10002 pulls; the message delta and the message
        // stop stay unread.
        EXPECT_EQ(*pulled, 10'002u) << "nothing is read past the block that passed the limit";
    }
}

TEST(AnthropicStream, LargeArgumentsAreHeldAboutOnce) {
    // The bound is four times the 48 MiB of arguments plus 40, which comes to 232. The 48 repeats
    // the constant on the next line, so the two have to be changed together.
    IN_CHILD_BELOW(48 * 4 + 40);
    constexpr std::size_t mebibytes = 48;
    Served large([](platform::tcp::Connection& connection) {
        // The event is built as JSON and dumped, so that the quotes in the argument pieces are
        // escaped. A data line without an event line is enough for the reader.
        auto delta = [](std::string_view json) {
            nlohmann::json event = {
                {"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "input_json_delta"}, {"partial_json", json}}}};
            return "data: " + event.dump() + "\n\n";
        };
        (void)connection.write(
            "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
            "{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"n\"}}\n\n");
        (void)connection.write(delta(R"({"content":")"));
        // A piece holds 256 KiB, four to the mebibyte, so 48 * 4 = 192 pieces make up the 48 MiB.
        // It is built once and written again and again.
        const std::string piece = delta(std::string(256 << 10, 'a'));
        for (std::size_t i = 0; i < mebibytes * 4; ++i)
            if (!connection.write(piece)) return;
        (void)connection.write(delta(R"("})"));
        (void)connection.write(
            "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
            "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"}}\n\n"
            "data: {\"type\":\"message_stop\"}\n\n");
    });
    // The generous limit keeps a slow machine from running into the time-out.
    auto events = large.events(std::chrono::seconds(60));
    ASSERT_EQ(events.size(), 3u);
    const auto* arguments = std::get_if<core::session::ModelResponse::ToolArguments>(
        &std::get<core::session::Event::Response>(events[1].kind).response.kind);
    ASSERT_TRUE(arguments);
    // The 14 extra bytes are the 12 of {"content":" and the 2 of the closing quote and brace.
    EXPECT_EQ(arguments->arguments.size(), (mebibytes << 20) + 14);
    const auto* completion = std::get_if<core::session::Event::Completion>(&events[2].kind);
    ASSERT_TRUE(completion);
    EXPECT_FALSE(completion->error) << completion->error->message();
    // This comes last, so that the reported peak covers the whole reading.
    web_test::report_peak();
}

TEST(AnthropicStream, NothingIsReadAfterTheMessageStop) {
    std::string text = fake::fixture("text_usage.sse");
    // Declared outside the block so that it outlives the server whose handler sets it. It is
    // atomic because the handler and the test may run on different threads.
    std::atomic<bool> released{false};
    {
        // The handler keeps the connection open after the last byte and waits up to 5 s for the
        // other side to close it, so a reader that waited for the end of the body would leave the
        // flag false.
        loopback::RawServer server([&](platform::tcp::Connection& connection) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
            (void)connection.write(head + text);
            // The body never ends; the reader must stop at the message stop and let go.
            released = loopback::closed_within(connection, std::chrono::seconds(5));
        });
        auto client = net::http::Client::create({"korvel-test"}).value();
        net::http::Request request;
        request.url = server.url("/");
        auto response = client.send(std::move(request));
        ASSERT_TRUE(response);
        anthropic::Stream stream(http::sse::events(std::move(*response), "Anthropic"),
                                 std::nullopt);
        std::vector<core::session::Event> events;
        while (auto event = stream.next())
            events.push_back(std::move(*event));
        // Two pieces of text and the completion, as in the usage test of the same answer.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<core::session::Event::Completion>(events[2].kind));
    }
    // Checked after the block, when the stream, the client and the server have been destroyed in
    // that order and the handler has had its chance to set the flag.
    EXPECT_TRUE(released) << "the connection is closed once the completion is yielded";
}

}  // namespace
