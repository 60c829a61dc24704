#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "providers/anthropic/stream.hpp"
#include "providers/anthropic/tests/describe.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

namespace http = provider_common::http;
using Lines = std::vector<std::string>;

// The events decoded from a recorded answer served by a loopback server through the real
// event-stream reader.
Lines decoded(std::string_view name) {
    std::string text = fake::fixture(name);
    loopback::HttpServer server;
    server->Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/event-stream; charset=utf-8");
    });
    auto client = net::http::Client::create({"korvel-test"}).value();
    net::http::Request request;
    request.url = server.url("/");
    auto response = client.send(std::move(request));
    EXPECT_TRUE(response);
    if (!response) return {};
    anthropic::Stream stream(http::sse::events(std::move(*response), "Anthropic"), "req_1");
    std::vector<core::session::Event> events;
    while (auto event = stream.next())
        events.push_back(std::move(*event));
    EXPECT_FALSE(stream.next()) << "nothing follows the completion";
    return fake::describe(events);
}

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
    auto lines = decoded("unreadable_counts.sse");
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, (Lines{"text Kept. [in 0 out 1 cr 0 cw 0]",
                            "completion stop=end_turn model=claude-test id=req_1 [in 0 out 6 cr 0 "
                            "cw 0]"}));
    EXPECT_EQ(warnings,
              "Warning: Anthropic reported a token count that is no count; it is left out of the "
              "usage\n");
}

TEST(AnthropicStream, ToolArgumentsArriveWhenTheirBlockStops) {
    EXPECT_EQ(
        decoded("tool_use.sse"),
        (Lines{"text I'll look. [in 20 out 2 cr 0 cw 0]", "call toolu_1 fs_read",
               R"(arguments toolu_1 {"path": "a.txt"})", "call toolu_2 calc",
               R"(arguments toolu_2 {"a":[true],"x":1})", "call toolu_3 now",
               "arguments toolu_3 {}",
               "completion stop=tool_use model=claude-test id=req_1 [in 0 out 38 cr 0 cw 0]"}))
        << "a repeated stop yields nothing, strays are ignored, nothing is read after the stop";
    EXPECT_EQ(decoded("replaced_block.sse"),
              (Lines{"call toolu_1 a [in 100 out 1 cr 0 cw 0]", "text instead",
                     "completion stop=pause model=claude-test id=req_1"}))
        << "a replaced block is dropped without reporting its arguments";
}

TEST(AnthropicStream, BrokenAnswers) {
    EXPECT_EQ(
        decoded("ended_early.sse"),
        (Lines{"call toolu_1 fs_read [in 100 out 1 cr 0 cw 0]", R"(arguments toolu_1 {"path")",
               "completion model=claude-test id=req_1 error=retryable response Anthropic "
               "response stream ended before completion"}));
    EXPECT_EQ(decoded("no_id.sse"),
              (Lines{"completion model=claude-test id=req_1 error=response Anthropic tool call has "
                     "no ID or name [in 100 out 1 cr 0 cw 0]"}));
    EXPECT_EQ(decoded("invalid_arguments.sse"),
              (Lines{"call toolu_1 fs_read [in 100 out 1 cr 0 cw 0]", "arguments toolu_1 {bad",
                     "completion model=claude-test id=req_1 error=response Anthropic tool call has "
                     "invalid arguments: key must be a string at line 1 column 2"}));
    EXPECT_EQ(
        decoded("invalid_event.sse"),
        (Lines{"text Hi [in 100 out 1 cr 0 cw 0]",
               "completion model=claude-test id=req_1 error=response invalid Anthropic stream "
               "event: missing field `index` at line 1 column 29"}));
}

TEST(AnthropicStream, ErrorEvents) {
    EXPECT_EQ(decoded("error_event.sse"),
              (Lines{"text Par [in 100 out 1 cr 0 cw 0]", "text tial",
                     "completion model=claude-test id=req_1 error=retryable response Anthropic "
                     "response stream failed: Overloaded"}));
    auto lines = decoded("error_without_message.sse");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(
                  R"(Anthropic response stream failed: {"details":{"code":7},"type":"api_error"})"),
              std::string::npos)
        << lines[0];
}

TEST(AnthropicStream, StopReasonsThatEndWithAnError) {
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
    const std::pair<const char*, K> plain[] = {
        {"end_turn", K::EndTurn}, {"tool_use", K::ToolUse}, {"stop_sequence", K::StopSequence},
        {"pause_turn", K::Pause}, {"End_Turn", K::Other},   {"end_turn ", K::Other}};
    for (const auto& [text, kind] : plain) {
        auto stop = anthropic::stop_reason(text);
        EXPECT_EQ(stop.reason.kind, kind) << text;
        EXPECT_FALSE(stop.error) << text;
    }
    EXPECT_EQ(anthropic::stop_reason("End_Turn").reason.other, "End_Turn");
}

TEST(AnthropicStream, NothingIsReadAfterTheMessageStop) {
    std::string text = fake::fixture("text_usage.sse");
    std::atomic<bool> released{false};
    {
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
        ASSERT_EQ(events.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<core::session::Event::Completion>(events[2].kind));
    }
    EXPECT_TRUE(released) << "the connection is closed once the completion is yielded";
}

}  // namespace
