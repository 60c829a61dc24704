/*
 * Checks the decoder that turns Ollama's newline-delimited JSON answer into session events. A
 * body, from memory or from a raw loopback server, is wrapped in Lines, which reads and splits it;
 * a Stream built on that yields events until it has none left, and `decode` renders them as short
 * texts to compare. Whatever goes wrong, be it in the transport, the JSON or an error sent by the
 * server, shows up as the error of a final completion event, after the events already handed out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "providers/ollama/http.hpp"
#include "providers/ollama/stream.hpp"
#include "providers/ollama/tests/support.hpp"

namespace {

using ::testing::ElementsAre;
using namespace fake;
using namespace std::chrono_literals;

// A body in memory, handed out in reads of at most `piece` bytes.
ollama::stream::Lines lines_of(std::string body, std::size_t piece = ollama::stream::read_size) {
    // The text and the offset are shared pointers because the reader captures by value: copies of
    // it then advance one common position, and the offset can change inside a lambda that is not
    // mutable.
    auto text = std::make_shared<std::string>(std::move(body));
    auto offset = std::make_shared<std::size_t>(0);
    return ollama::stream::Lines([=](std::span<char> buffer) {
        // Once the text is used up this is 0, which tells Lines that the body has ended.
        std::size_t n = std::min({buffer.size(), piece, text->size() - *offset});
        std::copy_n(text->data() + *offset, n, buffer.data());
        *offset += n;
        return std::expected<std::size_t, net::http::Failure>(n);
    });
}

// The events as texts, with the start stamp of made call ids written as T.
std::vector<std::string> decode(ollama::stream::Lines lines) {
    std::vector<std::string> texts;
    for (auto& text :
         describe(pull_all(std::make_unique<ollama::stream::Stream>(std::move(lines)))))
        texts.push_back(
            std::regex_replace(text, std::regex("ollama-call-[0-9]+-"), "ollama-call-T-"));
    // Only the time stamp is replaced. The number after it stays, so the expected texts still
    // check which call an id was made for.
    return texts;
}

std::vector<std::string> decode(std::string body) {
    return decode(lines_of(std::move(body)));
}

TEST(Stream, DecodesTheServersAnswers) {
    EXPECT_THAT(
        decode(fixture("text_usage.ndjson")),
        ElementsAre("text Hello", "text  there.",
                    "completion stop=end_turn model=qwen3:8b [in 70 out 20 cr 30 cw 0 rs 0]"));
    // A call with an id of its own still counts: `call_b` takes position 1, so the next made id
    // ends in 2. Calls without arguments yield no arguments event.
    EXPECT_THAT(
        decode(fixture("tool_calls.ndjson")),
        ElementsAre("thinking Both files.", "thinking Now.", "text Reading them.",
                    "call ollama-call-T-0 fs_read",
                    R"(arguments ollama-call-T-0 {"limit":10,"path":"a.txt"})",
                    "call call_b fs_read", "call ollama-call-T-2 fs_glob",
                    "call ollama-call-T-3 fs_grep",
                    "completion stop=tool_use model=qwen3:8b [in 512 out 64 cr 0 cw 0 rs 0]"));
    // Reaching the token limit is reported as an error, yet the text and the call before it are
    // still delivered, and the completion carries both the stop reason and the usage.
    EXPECT_THAT(
        decode(fixture("length.ndjson")),
        ElementsAre("text Writing", "call call_1 fs_write", R"(arguments call_1 {"path":"x"})",
                    "completion stop=max_tokens model=qwen3:8b error=response Ollama "
                    "response reached the output token limit [in 0 out 4096 cr 10 cw 0 rs 0]"));
    // The lines end in CRLF and the last one has no line end at all; it must be decoded all the
    // same.
    EXPECT_THAT(decode(fixture("crlf_unterminated.ndjson")),
                ElementsAre("text Hi", "text !", "completion stop=end_turn model=qwen3:8b"));
}

TEST(Stream, MadeIdsCarryTheStartTimeAndTheCallCount) {
    auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The first call brings its own id and the second has none, so the made id ends in 1, the
    // zero-based position. The three events are the two calls and the completion.
    auto events = pull_all(std::make_unique<ollama::stream::Stream>(lines_of(
        R"({"message":{"tool_calls":[{"id":"x","function":{"name":"a"}},{"function":{"name":"b"}}]},"done":true})")));
    ASSERT_EQ(events.size(), 3u);
    const auto& made = std::get<core::session::ModelResponse::ToolCall>(
        std::get<core::session::Event::Response>(events[1].kind).response.kind);
    ASSERT_TRUE(made.id.starts_with("ollama-call-")) << made.id;
    ASSERT_TRUE(made.id.ends_with("-1")) << made.id;
    // The prefix `ollama-call-` has 12 characters and the suffix `-1` has 2, so the digits between
    // them are size − 14 long. They are nanoseconds since the epoch, the same unit as `before`.
    auto stamp = std::stoll(made.id.substr(12, made.id.size() - 14));
    EXPECT_GE(stamp, before);
    EXPECT_LT(stamp, before + std::chrono::nanoseconds(10s).count());
}

TEST(Stream, EndsWithTheCompletionThatReportsAFailure) {
    struct Case {
        std::string body;
        std::vector<std::string> events;
    };
    const std::string text = R"({"model":"m1","message":{"content":"a"}})"
                             "\n";
    // An error ends the stream at once: the text line after it is not decoded, content in the same
    // line is dropped, and an error wins over `done`. The message is looked for inside nested
    // objects; without one the whole error object is printed. An object of type `overloaded_error`
    // is retryable, but a plain string that says overloaded is not, and a null error or null
    // `done` counts as absent. A body that simply stops is retryable as well.
    const Case cases[] = {
        {"",
         {"completion error=retryable response Ollama response stream ended before completion"}},
        {text,
         {"text a",
          "completion model=m1 error=retryable response Ollama response stream ended before "
          "completion"}},
        {text +
             R"({"model":"m2","error":"model is overloaded"})"
             "\n" +
             text,
         {"text a",
          "completion model=m2 error=response Ollama response stream failed: model is "
          "overloaded"}},
        {R"({"error":{"error":{"message":"nested"}},"done":true})",
         {"completion error=response Ollama response stream failed: nested"}},
        {R"({"error":{"code":7,"reason":"odd"},"message":{"content":"dropped"}})",
         {R"(completion error=response Ollama response stream failed: {"code":7,"reason":"odd"})"}},
        {R"({"error":{"type":"overloaded_error","message":"busy"}})",
         {"completion error=retryable response Ollama response stream failed: busy"}},
        {R"({"error":null,"message":{"content":"fine"},"done":null})"
         "\n"
         R"({"done":true,"done_reason":"unload"})",
         {"text fine", "completion stop=other(unload)"}},
        {R"({"done":true,"done_reason":""})", {"completion stop=end_turn"}},
        {"not json\n" + text,
         {"completion error=response invalid Ollama stream line: expected ident at line 1 column "
          "2"}},
        {R"({"done":"yes"})",
         {"completion error=response invalid Ollama stream line: invalid type: string \"yes\", "
          "expected a boolean at line 1 column 13"}},
        {R"({"message":{"tool_calls":[{"function":{"arguments":{}}}]}})",
         {"completion error=response invalid Ollama stream line: missing field `name` at line 1 "
          "column 54"}},
        {R"({"message":{"content":"a","tool_calls":[{"id":"c1","function":{"name":"f"}},{"function":{"name":""}}]}})",
         {"text a", "call c1 f", "completion error=response Ollama tool call has no name"}},
        {R"({"message":{"thinking":"t","tool_calls":[{"function":{"name":"f","arguments":"{}"}},{"function":{"name":"g"}}]},"done":true})",
         {"thinking t", "completion error=response Ollama tool call arguments are not an object"}},
        {R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":[1]}}]}})",
         {"completion error=response Ollama tool call arguments are not an object"}},
    };
    // How much of a faulty line comes out depends on the fault. A line that does not parse, or
    // lacks the `name` field, yields nothing. With an empty name, the text and the calls before it
    // are already out. A call whose arguments are no object is refused before its own call event,
    // so `f` does not appear in that row.
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.body), c.events) << c.body;
}

// Past 10000 tool calls, in lines of their own or in one, the answer ends with the limit's
// message, taking nothing after the call that passed it.
TEST(Stream, ToolCallsPastTheLimitEndTheAnswer) {
    auto call = [](std::size_t i) {
        return R"({"id":"c)" + std::to_string(i) + R"(","function":{"name":"f"}})";
    };
    for (bool together : {false, true}) {
        // The last count allowed and the first one refused. Both layouts are tried because the
        // count has to run across lines as well as within one.
        for (std::size_t count : {std::size_t{10'000}, std::size_t{10'001}}) {
            SCOPED_TRACE(std::to_string(count) +
                         (together ? " calls in one line" : " calls apart"));
            std::string body;
            std::string all;
            for (std::size_t i = 0; i < count; ++i) {
                if (together)
                    all += (i > 0 ? "," : "") + call(i);
                else
                    body += R"({"message":{"tool_calls":[)" + call(i) + "]}}\n";
            }
            if (together) body += R"({"message":{"tool_calls":[)" + all + "]}}\n";
            body += R"({"message":{"content":"after"},"done":true})";
            // More events than the usual helper takes.
            ollama::stream::Stream decoder(lines_of(body));
            std::vector<core::session::Event> events;
            while (auto event = decoder.next())
                events.push_back(std::move(*event));
            ASSERT_FALSE(events.empty());
            auto last = describe(events.back());
            if (count == 10'000) {
                // 10,000 calls, the text `after` and the completion.
                EXPECT_EQ(events.size(), 10'002u) << "every call, the text and the completion";
                EXPECT_EQ(last, "completion stop=tool_use");
                continue;
            }
            EXPECT_EQ(
                last,
                "completion error=response Ollama answer exceeds the limit of 10000 tool calls");
            // The first 10,000 calls and the completion with the error; neither the call past the
            // limit nor the text behind it comes through.
            EXPECT_EQ(events.size(), 10'001u) << "nothing is taken past the limit";
        }
    }
}

TEST(Stream, LeavesOutACountThatCannotBeReadWithOneWarning) {
    const std::string text = R"({"model":"m1","message":{"content":"a"}})"
                             "\n";
    // Each row has two unreadable counts but must cause a single warning, and the answer still
    // completes normally. Besides a negative number, a fraction and values of the wrong type,
    // there is 18446744073709551616, which is 2^64 and thus one more than a 64-bit unsigned
    // integer holds.
    for (std::string counts : {R"("eval_count":-1,"prompt_eval_count":"10")",
                               R"("eval_count":1.5,"prompt_eval_cached_count":{})",
                               R"("eval_count":18446744073709551616,"prompt_eval_count":[1])"}) {
        ::testing::internal::CaptureStderr();
        auto events = decode(text + R"({"done":true,)" + counts + "}");
        std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(events.size(), 2u) << counts;
        EXPECT_EQ(events.front(), "text a") << counts;
        EXPECT_TRUE(events.back().starts_with("completion stop=end_turn model=m1")) << counts;
        EXPECT_EQ(warnings,
                  "Warning: Ollama reported a token count that is no count; it is left out of the "
                  "usage\n")
            << counts;
    }
}

TEST(Stream, UsageTakesTheCachedPartOutOfThePrompt) {
    struct Case {
        std::optional<std::uint64_t> prompt, cached, eval;
        core::session::Usage usage;
    };
    // The prompt count includes the cached tokens, so they are subtracted: 100 − 30 = 70 new and
    // 30 read from the cache. A cached count above the prompt is capped at it, so 10 and 50 give 0
    // and 10, never an underflow. Without a prompt count the cached one is ignored.
    const Case cases[] = {
        {100, 30, 20, {70, 20, 30, 0, 0, std::nullopt}},
        {10, 50, std::nullopt, {0, 0, 10, 0, 0, std::nullopt}},
        {std::nullopt, 50, 5, {0, 5, 0, 0, 0, std::nullopt}},
        {40, std::nullopt, 1, {40, 1, 0, 0, 0, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ollama::stream::usage(c.prompt, c.cached, c.eval), c.usage);
}

TEST(Stream, ReadsLinesWhateverTheSizeOfTheReads) {
    // A line over several 8 KiB reads, with two- and four-byte characters at every read edge.
    std::string content(8191, 'a');
    // The content comes to 8191 + 14 + 5 × 8189 = 49150 bytes, so with its JSON frame the line
    // needs at least seven reads of 8192 bytes.
    for (int i = 0; i < 5; ++i)
        content += (i % 2 == 0 ? "\xc3\xa9" : "\xf0\x9f\x98\x80") + std::string(8189, 'b');
    std::string body = R"({"message":{"content":")" + content + "\"}}\n" +
                       R"({"message":{"content":"é"}})"
                       "\n"
                       R"({"done":true})";
    // Reads of one byte cut every multi-byte character apart, so a character must not be judged
    // invalid because a read ends in the middle of it.
    for (std::size_t piece : {std::size_t{8192}, std::size_t{8191}, std::size_t{1}}) {
        auto events = pull_all(std::make_unique<ollama::stream::Stream>(lines_of(body, piece)));
        ASSERT_EQ(events.size(), 3u) << piece;
        EXPECT_EQ(std::get<core::session::ModelResponse::Text>(
                      std::get<core::session::Event::Response>(events[0].kind).response.kind)
                      .text,
                  content)
            << piece;
        EXPECT_EQ(describe(events[1]), "text é");
    }
}

TEST(Stream, RefusesALineLongerThanTheLimitAndBytesThatAreNotUtf8) {
    std::string overlong(ollama::stream::line_limit + 1, ' ');
    // The text from the line before is delivered first. Afterwards the stream is over, and the
    // valid `done` line behind the long one is not reached.
    EXPECT_THAT(decode(R"({"message":{"content":"a"}})"
                       "\n" +
                       overlong + "\n{\"done\":true}"),
                ElementsAre("text a",
                            "completion error=transport failed to read the Ollama "
                            "response: a line is longer than 16 MiB"));
    // Without a line end the limit applies as well, so a body that never sends one cannot make the
    // buffer grow without bound.
    EXPECT_THAT(decode(overlong), ElementsAre("completion error=transport failed to read the "
                                              "Ollama response: a line is longer than 16 MiB"));
    // `{"done":true}` is 13 bytes long, which brings the padded line to exactly the limit. The
    // padding is JSON whitespace and does not change its meaning.
    std::string longest(ollama::stream::line_limit - 13, ' ');
    EXPECT_THAT(decode(longest + R"({"done":true})"), ElementsAre("completion stop=end_turn"))
        << "a line of exactly the limit";
    EXPECT_THAT(decode("{\"message\":{\"content\":\"\xff\"}}\n"),
                ElementsAre("completion error=transport failed to read the Ollama response: "
                            "stream did not contain valid UTF-8"));
}

// The answers of a server that writes its bytes itself.
std::vector<std::string> served(std::function<void(platform::tcp::Connection&)> script) {
    // The server and the provider are locals that live until the decoding at the end is done; the
    // answer is still being read from the connection at that point. A request that fails outright
    // gives its error as the only text.
    loopback::RawServer server(std::move(script));
    auto provider = provider_at(server.url(""));
    auto request = provider.request("POST", "api/chat");
    request.body = "{}";
    auto response = ollama::http::send(provider.client(), std::move(request));
    if (!response) return {describe(response.error())};
    return decode(ollama::stream::lines(std::move(*response)));
}

TEST(Stream, ReadsAnAnswerWrittenOneByteAtATime) {
    auto events = served([](platform::tcp::Connection& connection) {
        std::string body = R"({"model":"m","message":{"content":"é!"}})"
                           "\n"
                           R"({"done":true,"eval_count":3})"
                           "\n";
        (void)connection.write(
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                        "Content-Length: {}\r\n\r\n",
                        body.size()));
        // The two bytes of `é` arrive separately, as does every part of the JSON, so the decoder
        // has to wait for a whole line.
        loopback::trickle(connection, body);
        loopback::closed_within(connection, 2s);
    });
    EXPECT_THAT(
        events,
        ElementsAre("text é!", "completion stop=end_turn model=m [in 0 out 3 cr 0 cw 0 rs 0]"));
}

TEST(Stream, AConnectionThatClosesMidLineIsARetryableReadFailure) {
    // Content-Length promises 500 bytes and far fewer are sent, so closing the connection breaks
    // the read instead of ending the body. That makes it a transport error, unlike a body that is
    // complete but has no `done` line. The half line is not decoded.
    auto events = served([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nContent-Length: 500\r\n\r\n"
            R"({"message":{"content":"a"}})"
            "\n"
            R"({"message":{"con)");
        connection.close();
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "text a");
    // Only the start is compared, since the rest is the reason given by the transport.
    EXPECT_TRUE(
        events[1].starts_with("completion error=retryable transport failed to read the "
                              "Ollama response: "))
        << events[1];
}

}  // namespace
