// The decoding of streamed chat-completions answers under the xAI and DeepSeek rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/common/model_client.hpp"
#include "providers/deepseek/stream.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/xai/stream.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Item = provider_common::http::sse::Item;
using Error = core::provider::ModelProviderError;

// Picks the provider whose rules decode the stream. Tests that loop over both values check shared
// behaviour, while tests that name one pin down where the two differ.
enum class Service { Xai, DeepSeek };

// Takes over the source of data items and hides the concrete decoder behind the common iterator
// interface, so one helper can drain either. The request ID comes back in the completion as
// "id=req-1"; with nullopt the completion line has no id part.
core::IteratorPtr<core::session::Event> decoder(Service service, core::IteratorPtr<Item> events,
                                                std::optional<std::string> request_id) {
    // Anything but Xai falls through to the DeepSeek decoder, so a further enumerator needs its
    // own branch here.
    if (service == Service::Xai)
        return std::make_unique<xai::Stream>(std::move(events), std::move(request_id));
    return std::make_unique<deepseek::Stream>(std::move(events), std::move(request_id));
}

// Reads the stream to its end and turns each event into one line of text, which lets the tests
// compare whole answers as lists of strings.
std::vector<std::string> drain(core::IteratorPtr<core::session::Event> stream) {
    std::vector<std::string> events;
    while (auto event = stream->next())
        events.push_back(fake::describe(*event));
    // This extra next() also reaches the pull counts below: if an ended stream touched its source
    // again, ReadsNothingAfterTheCompletion would count one pull too many.
    EXPECT_FALSE(stream->next()) << "an ended stream stays ended";
    return events;
}

// The data items of an event stream, counting how many were pulled.
class Scripted final : public core::Iterator<Item> {
  public:
    // The counter is shared with the caller because the decoder owns this source and destroys it,
    // while the test reads the count afterwards.
    Scripted(std::vector<Item> items, std::shared_ptr<int> pulls)
        : items_(items.begin(), items.end()), pulls_(std::move(pulls)) {}
    std::optional<Item> next() override {
        // Counts before looking for an item, so the pull that finds the source empty counts too: a
        // source of two items read to its end gives 3.
        ++*pulls_;
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::deque<Item> items_;
    std::shared_ptr<int> pulls_;
};

// Decodes scripted items without HTTP or event-stream parsing and without a request ID. If `pulls`
// is given, it receives how often the decoder asked its source for an item.
std::vector<std::string> events(Service service, std::vector<Item> items, int* pulls = nullptr) {
    auto counted = std::make_shared<int>(0);
    // The decoder and its source are temporaries that are gone after this statement; only
    // `counted` survives to be read.
    auto result = drain(
        decoder(service, std::make_unique<Scripted>(std::move(items), counted), std::nullopt));
    if (pulls != nullptr) *pulls = *counted;
    return result;
}

// Compresses the text in a single call, which works because the output buffer is sized for the
// worst case beforehand.
std::string gzip(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own wrapper, as "Content-Encoding: gzip" calls for.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound gives an upper limit on the compressed size, so one deflate with Z_FINISH can
    // reach Z_STREAM_END without a loop that grows the buffer.
    std::string out(deflateBound(&stream, text.size()), '\0');
    // zlib declares its input pointer non-const by default but only reads through it, hence the
    // const_cast.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the upper limit down to the bytes written. Left out, the zero bytes
    // after the gzip trailer would be sent as part of the body.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The answer's events as the stream decodes the transcript: served over HTTP as it is, served
// gzip-encoded, or parsed in pieces of one byte.
enum class Delivery { Http, Gzip, OneByte };

// Every path passes the same request ID, "req-1", so the expected events don't depend on the
// delivery. A failed request returns an empty list, which then fails the caller's comparison.
std::vector<std::string> decode(Service service, const std::string& transcript, Delivery delivery) {
    namespace http = provider_common::http;
    // Leaves out the server and the client: the transcript goes straight to the event-stream
    // parser, so that lines, and characters of several bytes, are split at every possible place.
    if (delivery == Delivery::OneByte)
        return drain(decoder(service, std::make_unique<chat_fake::Pieces>(transcript, 1), "req-1"));

    // Both servers are declared outside the branches so that the one started lives until the
    // answer is drained at the end. Moved into a branch, it would stop before the request is sent.
    std::optional<chat_fake::Api> api;
    std::optional<loopback::RawServer> raw;
    std::string url;
    if (delivery == Delivery::Http) {
        api.emplace();
        // The path is given without "/v1", which the fake strips from requests and base() adds to
        // the URL.
        api->on("chat/completions", chat_fake::stream_of(transcript));
        url = api->base() + "/chat/completions";
    } else {
        // The headers are written by hand around this body, so Content-Length must count the
        // compressed bytes, not those of the transcript. The handler captures its own copy.
        std::string body = gzip(transcript);
        raw.emplace([body](platform::tcp::Connection& connection) {
            (void)connection.write(fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: gzip\r\n"
                "Content-Length: {}\r\nConnection: close\r\n\r\n",
                body.size()));
            (void)connection.write(body);
            loopback::closed_within(connection, std::chrono::seconds(5));
        });
        url = raw->url("/chat/completions");
    }
    auto client = http::model_client("korvel-test");
    EXPECT_TRUE(client);
    auto response = client->send({"GET", url, {}, {}, {}});
    EXPECT_TRUE(response) << (response ? "" : response.error().chain());
    // Without a response there is nothing to decode, and dereferencing it would be undefined. The
    // expectation above has already recorded the error.
    if (!response) return {};
    return drain(
        decoder(service, http::sse::events(std::move(*response), "test"), std::string("req-1")));
}

TEST(Stream, DecodesTheTranscriptsOfBothServicesHoweverTheyArrive) {
    // Arguments are gathered per call and reported whole, after both calls have been announced.
    // For xAI all usage comes with the completion, whereas DeepSeek attaches increments to events
    // on the way: out 5 and then 15 make its 20.
    const std::vector<std::string> xai_events = {
        "thinking Looking at ",
        "thinking the files.",
        "text I will read ",
        "text both files.",
        "call call_a fs_read",
        "call call_b fs_read",
        R"(arguments call_a {"path":"a.txt"})",
        R"(arguments call_b {"path":"b.txt"})",
        "completion stop=tool_use model=grok-test id=req-1 "
        "[in 70 out 25 cr 30 cw 0 rs 5 cost 0.0025]",
    };
    // The usage of all events adds up to the highest counts: 100 in (30 of them cached), 20 out
    // (5 of them reasoning).
    const std::vector<std::string> deepseek_events = {
        "thinking Looking at ",
        "thinking the files. [in 70 out 5 cr 30 cw 0 rs 0]",
        "text I will read ",
        "text both files.",
        "call call_a fs_read",
        "call call_b fs_read",
        R"(arguments call_a {"path":"a.txt"} [in 0 out 15 cr 0 cw 0 rs 5])",
        R"(arguments call_b {"path":"b.txt"})",
        "completion stop=tool_use model=deepseek-test id=req-1",
    };
    // The same transcript must give the same events however its bytes are cut or encoded. A
    // failure's trace shows the delivery as a number: 0 for Http, 1 for Gzip, 2 for OneByte.
    for (Delivery delivery : {Delivery::Http, Delivery::Gzip, Delivery::OneByte}) {
        SCOPED_TRACE(static_cast<int>(delivery));
        EXPECT_THAT(decode(Service::Xai, chat_fake::fixture("xai_tools.sse"), delivery),
                    ElementsAreArray(xai_events));
        EXPECT_THAT(decode(Service::DeepSeek, chat_fake::fixture("deepseek_tools.sse"), delivery),
                    ElementsAreArray(deepseek_events));
    }
}

// Builds a chunk that ends the answer: finish("stop") gives
// {"choices":[{"delta":{},"finish_reason":"stop"}]}. The doubled braces are fmt's escapes for
// single ones. Both arguments go in unescaped, so the reason must need no JSON escaping and the
// delta must be JSON itself.
std::string finish(std::string_view reason, std::string_view delta = "{}") {
    return fmt::format(R"({{"choices":[{{"delta":{},"finish_reason":"{}"}}]}})", delta, reason);
}

// Wraps tool call pieces, given as JSON objects separated by commas, in one chunk. It sets no
// finish reason, so a test must add finish() for the answer to end normally.
std::string calls(std::string_view pieces) {
    return fmt::format(R"({{"choices":[{{"delta":{{"tool_calls":[{}]}}}}]}})", pieces);
}

// Every way an answer ends: its error, stop reason and retryability.
TEST(Stream, EndsEveryAnswerWithOneCompletion) {
    // One row: what the source delivers and the complete list of events expected from it, the last
    // being the completion.
    struct Case {
        Service service;
        std::vector<Item> items;
        std::vector<std::string> events;
    };
    // An Item holds either data or an error, and this one stands for a connection that broke while
    // reading. The decoder must pass the error on as the completion's error, after the text
    // already received.
    const Item reset =
        std::unexpected(Error(Error::Transport{"failed to read the xAI response: reset"}));
    const std::string text = R"({"choices":[{"delta":{"content":"Hi"}}]})";
    // Valid JSON but not an object. xAI refuses such arguments once the answer finishes, while
    // DeepSeek lets them through.
    const std::string array_call =
        calls(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"[1,2]"}})");
    // The arguments decode to the five characters {"a": and stop there, which is why the DeepSeek
    // error below names column 5. With the finish reason "length" the same text is no error of its
    // own, since the answer was cut off.
    const std::string cut_call =
        calls(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"{\"a\":"}})");
    // The marker must match exactly: "[DONE] " with a trailing space is parsed as JSON and fails
    // at the D in column 2. A marker or an end of the source before any finish reason is a
    // retryable error. Retryability differs by service: code 503 beside the error makes it
    // retryable for xAI but not for DeepSeek, whose row with the code "overloaded" inside the
    // error is retryable. A null error counts as none.
    const std::vector<Case> cases = {
        {Service::Xai, {text, finish("stop"), "[DONE]"}, {"text Hi", "completion stop=end_turn"}},
        // The source may end without the marker once the answer has finished.
        {Service::DeepSeek, {text, finish("stop")}, {"text Hi", "completion stop=end_turn"}},
        {Service::Xai,
         {text, reset},
         {"text Hi", "completion error=transport failed to read the xAI response: reset"}},
        {Service::Xai,
         {"{"},
         {"completion error=response invalid xAI stream event: EOF while parsing an object at "
          "line 1 column 1"}},
        {Service::DeepSeek,
         {""},
         {"completion error=response invalid DeepSeek stream event: EOF while parsing a value at "
          "line 1 column 0"}},
        {Service::Xai,
         {"[DONE] "},
         {"completion error=response invalid xAI stream event: expected value at line 1 column 2"}},
        {Service::Xai,
         {text, "[DONE]"},
         {"text Hi",
          "completion error=retryable response xAI response stream ended before completion"}},
        {Service::DeepSeek,
         {text},
         {"text Hi",
          "completion error=retryable response DeepSeek response stream ended before completion"}},
        {Service::Xai,
         {finish("content_filter")},
         {"completion stop=content_filter error=response xAI response was blocked by the content "
          "filter"}},
        // The arguments of a cut-off answer still come, unchecked.
        {Service::Xai,
         {cut_call, finish("length")},
         {"call c1 f", R"(arguments c1 {"a":)",
          "completion stop=max_tokens error=response xAI response reached the output token "
          "limit"}},
        {Service::DeepSeek,
         {finish("aborted")},
         {"completion stop=other(aborted) error=response DeepSeek response was aborted"}},
        {Service::DeepSeek,
         {finish("insufficient_system_resource")},
         {"completion stop=other(insufficient_system_resource) error=retryable response DeepSeek "
          "response was interrupted by insufficient system resources"}},
        {Service::Xai, {finish("aborted")}, {"completion stop=other(aborted)"}},
        {Service::Xai,
         {calls(R"({"index":0,"function":{"name":"f","arguments":"{}"}})"), finish("tool_calls")},
         {"completion stop=tool_use error=response xAI tool call has no ID or name"}},
        {Service::Xai,
         {array_call, finish("tool_calls")},
         {"call c1 f", "arguments c1 [1,2]",
          "completion stop=tool_use error=response xAI tool call has invalid arguments: expected "
          "a JSON object"}},
        {Service::DeepSeek,
         {array_call, finish("tool_calls")},
         {"call c1 f", "arguments c1 [1,2]", "completion stop=tool_use"}},
        {Service::DeepSeek,
         {cut_call, finish("tool_calls")},
         {"call c1 f", R"(arguments c1 {"a":)",
          "completion stop=tool_use error=response DeepSeek tool call has invalid arguments: EOF "
          "while parsing a value at line 1 column 5"}},
        // Errors reported inside the stream; the chunk's model and usage still count.
        {Service::Xai,
         {R"({"model":"g","usage":{"prompt_tokens":4},"error":{"message":"busy"},"choices":[{"delta":{"content":"lost"}}]})"},
         {"completion model=g error=response xAI response stream failed: busy [in 4 out 0 cr 0 cw "
          "0 rs 0]"}},
        {Service::Xai,
         {R"({"error":"busy","code":503})"},
         {"completion error=retryable response xAI response stream failed: busy"}},
        {Service::DeepSeek,
         {R"({"error":"busy","code":503})"},
         {"completion error=response DeepSeek response stream failed: busy"}},
        {Service::DeepSeek,
         {R"({"error":{"error":{"message":"inner"},"code":"overloaded"}})"},
         {"completion error=retryable response DeepSeek response stream failed: inner"}},
        {Service::Xai,
         {R"({"error":{"type":"x"}})"},
         {R"(completion error=response xAI response stream failed: {"type":"x"})"}},
        {Service::Xai, {R"({"error":null})", finish("stop")}, {"completion stop=end_turn"}},
    };
    for (const auto& c : cases) {
        // The expected completion names the row in a failure, as the rows have no titles.
        SCOPED_TRACE(c.events.back());
        // events() takes its items by value and uses them up, so the row itself stays unchanged.
        EXPECT_THAT(events(c.service, c.items), ElementsAreArray(c.events));
    }
}

// Puts items that would change the outcome behind each kind of end, and proves by the pull count
// that they are not fetched.
TEST(Stream, ReadsNothingAfterTheCompletion) {
    for (Service service : {Service::Xai, Service::DeepSeek}) {
        int pulls = 0;
        // A finish reason alone doesn't end the reading: the decoder still pulls the marker, hence
        // 2. The malformed "{" behind it would turn into an error if it were read.
        events(service, {finish("stop"), "[DONE]", "{"}, &pulls);
        EXPECT_EQ(pulls, 2);
        // A chunk that can't be parsed ends the answer at the first pull, and the valid finish
        // after it can't rescue it.
        events(service, {"{", finish("stop")}, &pulls);
        EXPECT_EQ(pulls, 1);
        events(service, {R"({"error":"no"})", finish("stop")}, &pulls);
        EXPECT_EQ(pulls, 1);
    }
}

// Arguments past the limit end the answer at once with what was gathered, which the agent takes
// for an answer past its limit.
TEST(Stream, ArgumentsPastTheLimitEndTheAnswer) {
    // The first chunk opens the call with its ID and name. The pieces that follow carry only index
    // 0 and so add to the same call.
    std::vector<Item> items{
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n"}}]}}]})"};
    // nlohmann reads a braced list of pairs that start with a string as an object and any other
    // list as an array, so the extra braces around "delta" and "index" make arrays of one element.
    // Each piece adds 1 MiB of arguments.
    nlohmann::json piece = {
        {"choices",
         {{{"delta",
            {{"tool_calls",
              {{{"index", 0}, {"function", {{"arguments", std::string(1 << 20, 'a')}}}}}}}}}}}};
    // 64 pieces fill the limit exactly and are still allowed; the 65th passes it. The other five
    // and the finish chunk are there to show that they stay unread.
    for (int i = 0; i < 70; ++i)
        items.push_back(piece.dump());
    items.push_back(finish("tool_calls"));
    auto pulls = std::make_shared<int>(0);
    // Uses the decoder directly instead of events(), because the checks need the size of the
    // arguments and the error's message rather than a description of 64 MiB of text.
    auto stream = decoder(Service::Xai, std::make_unique<Scripted>(std::move(items), pulls), {});
    std::vector<core::session::Event> events;
    while (auto event = stream->next())
        events.push_back(std::move(*event));
    // The call, its arguments and the completion. This must be an assertion that stops the test,
    // as the lines below index into the list.
    ASSERT_EQ(events.size(), 3u);
    const auto* arguments = std::get_if<core::session::ModelResponse::ToolArguments>(
        &std::get<core::session::Event::Response>(events[1].kind).response.kind);
    ASSERT_TRUE(arguments);
    // The gathered text is cut one byte past the limit, at 67,108,865 bytes, rather than kept at
    // the full 65 MiB. That one byte is what lets a later reader see that the limit was passed.
    EXPECT_EQ(arguments->arguments.size(), (std::size_t{64} << 20) + 1);
    const auto* completion = std::get_if<core::session::Event::Completion>(&events[2].kind);
    ASSERT_TRUE(completion && completion->error);
    // The limit is the error reported, not invalid arguments, although a run of the letter a is no
    // JSON either.
    EXPECT_EQ(completion->error->message(), "xAI tool call arguments exceed the limit of 64 MiB");
    // One pull for the chunk that opens the call and 65 for the pieces up to the one over the
    // limit.
    EXPECT_EQ(*pulls, 66) << "nothing is read past the piece that passed the limit";
}

// Past 10000 tool calls, in chunks of their own or in one, the answer ends with the limit's
// message, reading nothing after the chunk that passed it.
TEST(Stream, ToolCallsPastTheLimitEndTheAnswer) {
    // Index and ID are both unique, so each piece starts a call under either service's rules.
    // Without arguments there is nothing to validate at the end, so 10,000 calls can finish
    // cleanly.
    auto call = [](std::size_t i) {
        return fmt::format(R"({{"index":{},"id":"c{}","function":{{"name":"f"}}}})", i, i);
    };
    for (Service service : {Service::Xai, Service::DeepSeek}) {
        const std::string name = service == Service::Xai ? "xAI" : "DeepSeek";
        // The last count allowed and the first refused, which fixes the limit to the exact number.
        for (std::size_t count : {std::size_t{10'000}, std::size_t{10'001}}) {
            for (bool together : {false, true}) {
                SCOPED_TRACE(fmt::format("{} {} calls {}", name, count,
                                         together ? "in one chunk" : "apart"));
                std::vector<Item> items;
                std::string all;
                for (std::size_t i = 0; i < count; ++i) {
                    // Joins the pieces with commas, none before the first, so that they form one
                    // JSON array.
                    if (together)
                        all += (i > 0 ? "," : "") + call(i);
                    else
                        items.push_back(calls(call(i)));
                }
                if (together) items.push_back(calls(all));
                // Taken before the finish chunk is added, this is the number of pulls expected
                // when the limit is passed: 10,001 for calls sent apart, 1 for calls in one chunk.
                std::size_t chunks = items.size();
                items.push_back(finish("tool_calls"));
                int pulls = 0;
                auto described = events(service, std::move(items), &pulls);
                ASSERT_FALSE(described.empty());
                // Exactly at the limit the answer ends normally. The pull count isn't checked
                // here, because the finish chunk is read as well.
                if (count == 10'000) {
                    EXPECT_EQ(described.back(), "completion stop=tool_use");
                    continue;
                }
                EXPECT_THAT(
                    described.back(),
                    ::testing::HasSubstr(fmt::format(
                        "error=response {} answer exceeds the limit of 10000 tool calls", name)));
                EXPECT_EQ(pulls, static_cast<int>(chunks))
                    << "nothing is read past the chunk that passed the limit";
            }
        }
    }
}

// A tool call outranks the reason: xAI's "stop" or "end_turn" after a call becomes tool_use. xAI
// also knows "end_turn" by itself, whereas DeepSeek keeps it as other(end_turn). Reasons are
// matched by exact case, and an empty one still ends the answer.
TEST(Stream, MapsFinishReasonsToStopReasons) {
    const std::string piece = calls(R"({"index":0,"id":"c1","function":{"name":"f"}})");
    struct Case {
        Service service;
        std::vector<Item> items;
        std::string completion;
    };
    const std::vector<Case> cases = {
        {Service::Xai, {piece, finish("stop")}, "completion stop=tool_use"},
        {Service::Xai, {finish("tool_calls")}, "completion stop=tool_use"},
        {Service::Xai, {finish("end_turn")}, "completion stop=end_turn"},
        {Service::Xai, {piece, finish("end_turn")}, "completion stop=tool_use"},
        {Service::DeepSeek, {finish("end_turn")}, "completion stop=other(end_turn)"},
        {Service::DeepSeek, {finish("")}, "completion stop=other()"},
        {Service::DeepSeek, {finish("STOP")}, "completion stop=other(STOP)"},
    };
    // Compares the last event only, as the rows with a piece report "call c1 f" before it.
    for (const auto& c : cases)
        EXPECT_EQ(events(c.service, c.items).back(), c.completion);
}

TEST(Stream, KeysToolCallPiecesByEachServicesRules) {
    // Four pieces in one chunk: two share index 0 under different IDs, the third has neither index
    // nor ID, the fourth has an empty ID and no index. For xAI the first bad call decides the
    // error, so the lone "{" of a is reported. For DeepSeek the first three join into "{} ", which
    // is valid, and the fourth causes the error; the name stays f although the second piece says
    // g.
    const std::string pieces =
        calls(R"({"index":0,"id":"a","function":{"name":"f","arguments":"{"}},)"
              R"({"index":0,"id":"b","function":{"name":"g","arguments":"}"}},)"
              R"({"function":{"arguments":" "}},)"
              R"({"id":"","function":{"name":"h"}})");
    // xAI: a new id under index 0 splits; every piece without index starts a call.
    EXPECT_THAT(events(Service::Xai, {pieces, finish("tool_calls")}),
                ElementsAre("call a f", "call b g", "arguments a {", "arguments b }",
                            "completion stop=tool_use error=response xAI tool call has invalid "
                            "arguments: EOF while parsing an object at line 1 column 1"));
    // DeepSeek: index 0 joins whatever the id; no index and no id continues the last call; an
    // empty id starts one, which never gets an id.
    EXPECT_THAT(events(Service::DeepSeek, {pieces, finish("tool_calls")}),
                ElementsAre("call a f", "arguments a {} ",
                            "completion stop=tool_use error=response DeepSeek tool call has no ID "
                            "or name"));
    // Blank arguments are neither reported nor checked.
    EXPECT_THAT(events(Service::Xai,
                       {calls(R"({"index":0,"id":"c","function":{"name":"f","arguments":" \n"}})"),
                        finish("tool_calls")}),
                ElementsAre("call c f", "completion stop=tool_use"));
}

// Builds a chunk with usage but no choices. Such a chunk queues no event of its own, so its counts
// wait for a later one.
std::string usage_chunk(std::string_view usage) {
    return fmt::format(R"({{"usage":{}}})", usage);
}

// The services count differently: xAI adds the reasoning tokens to the output, while DeepSeek's
// output already contains them. Both subtract cached tokens from the input.
TEST(Stream, CountsUsageRecordsAsEachServiceReportsThem) {
    struct Case {
        Service service;
        std::vector<std::string> records;
        std::string completion;
    };
    // Worked through: in is 100 - 30 = 70, out is 20 + 5 = 25, and 25,000,000 ticks give a cost of
    // 0.0025, so 10,000,000,000 ticks make one dollar.
    const std::string xai_record =
        R"({"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":30},)"
        R"("completion_tokens_details":{"reasoning_tokens":5},"cost_in_usd_ticks":25000000})";
    // Parts are held to their whole: 150 cached of 100 prompt tokens count as 100 with nothing
    // left for in, and 25 reasoning tokens of 20 output tokens count as 20. Without a prompt
    // total, DeepSeek's cache misses give the input. Its counts take the highest value seen, so
    // 100 then 50 in and 20 then 30 out end as 100 and 30.
    const std::vector<Case> cases = {
        {Service::Xai, {}, "completion stop=end_turn"},
        {Service::Xai,
         {xai_record},
         "completion stop=end_turn [in 70 out 25 cr 30 cw 0 rs 5 cost 0.0025]"},
        // A later record replaces the counts (absent ones become 0) and keeps the cost.
        {Service::Xai,
         {xai_record, R"({"prompt_tokens":120})"},
         "completion stop=end_turn [in 120 out 0 cr 0 cw 0 rs 0 cost 0.0025]"},
        {Service::Xai,
         {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":150}})"},
         "completion stop=end_turn [in 0 out 0 cr 100 cw 0 rs 0]"},
        {Service::DeepSeek,
         {R"({"prompt_tokens":100,"prompt_cache_hit_tokens":30,"completion_tokens":20,"completion_tokens_details":{"reasoning_tokens":5}})"},
         "completion stop=end_turn [in 70 out 20 cr 30 cw 0 rs 5]"},
        {Service::DeepSeek,
         {R"({"prompt_cache_hit_tokens":30,"prompt_cache_miss_tokens":70})"},
         "completion stop=end_turn [in 70 out 0 cr 30 cw 0 rs 0]"},
        {Service::DeepSeek,
         {R"({"completion_tokens":20,"completion_tokens_details":{"reasoning_tokens":25}})"},
         "completion stop=end_turn [in 0 out 20 cr 0 cw 0 rs 20]"},
        // Records never take back what they reported.
        {Service::DeepSeek,
         {R"({"prompt_tokens":100,"completion_tokens":20})",
          R"({"prompt_tokens":50,"completion_tokens":30})"},
         "completion stop=end_turn [in 100 out 30 cr 0 cw 0 rs 0]"},
    };
    for (const auto& c : cases) {
        // Each record gets its own chunk ahead of the finish. With no text in between, DeepSeek's
        // increments also all land on the completion, so one line holds the total for either
        // service.
        std::vector<Item> items;
        for (const auto& record : c.records)
            items.emplace_back(usage_chunk(record));
        items.emplace_back(finish("stop"));
        EXPECT_EQ(events(c.service, items).back(), c.completion) << c.completion;
    }
    // An increment travels with the next event queued, the rest with the completion.
    EXPECT_THAT(
        events(
            Service::DeepSeek,
            {usage_chunk(R"({"prompt_tokens":10})"),
             R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":10,"completion_tokens":1}})",
             usage_chunk(R"({"prompt_tokens":10,"completion_tokens":3})"), finish("stop")}),
        ElementsAre("text a [in 10 out 1 cr 0 cw 0 rs 0]",
                    "completion stop=end_turn [in 0 out 2 cr 0 cw 0 rs 0]"));
}

// A bad count is dropped by itself: the readable 4 output tokens in the same record still count,
// and the answer is not failed.
TEST(Stream, LeavesOutACountThatCannotBeReadWithOneWarning) {
    // A negative number, 2 to the power of 64 (one more than 64 unsigned bits can hold), a
    // fraction, and four JSON types that aren't numbers.
    const std::vector<std::string> counts = {
        "-1", "18446744073709551616", "1.5", R"("100")", R"({"n":1})", "[1]", "true",
    };
    for (Service service : {Service::Xai, Service::DeepSeek})
        for (const auto& count : counts) {
            // {0} puts the same bad value in two places, a top-level count and a nested one.
            std::string record = fmt::format(
                R"({{"prompt_tokens":{0},"completion_tokens":4,"completion_tokens_details":)"
                R"({{"reasoning_tokens":{0}}}}})",
                count);
            ::testing::internal::CaptureStderr();
            // The record is sent twice, so the decoder meets four bad counts in one answer.
            auto result =
                events(service, {R"({"choices":[{"delta":{"content":"Hi"}}]})", usage_chunk(record),
                                 usage_chunk(record), finish("stop")});
            // Ends the capture in each round, because gtest allows only one capture of stderr at a
            // time.
            std::string warnings = ::testing::internal::GetCapturedStderr();
            EXPECT_THAT(result, ElementsAre("text Hi",
                                            "completion stop=end_turn [in 0 out 4 cr 0 cw 0 rs 0]"))
                << record;
            // Compares everything written to stderr, so a second warning for the same answer would
            // fail the test.
            EXPECT_EQ(warnings, fmt::format("Warning: {} reported a token count that is no count; "
                                            "it is left out of the usage\n",
                                            service == Service::Xai ? "xAI" : "DeepSeek"))
                << record;
        }
}

// Covers a repeated key, an index and a content of the wrong type, and chunks that are valid JSON
// but not objects. Each must end the answer with an error instead of being skipped.
TEST(Stream, RefusesChunksThatDoNotFitTheRecords) {
    const std::vector<std::string> chunks = {
        R"({"model":"a","model":"b"})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
        R"({"choices":[{"delta":{"content":5}}]})",
        R"("text")",
        "7",
    };
    for (Service service : {Service::Xai, Service::DeepSeek})
        for (const auto& chunk : chunks) {
            // The finish chunk would complete the answer if the bad one were passed over. A single
            // event therefore shows that decoding stopped at the bad chunk.
            auto result = events(service, {chunk, finish("stop")});
            ASSERT_EQ(result.size(), 1u) << chunk;
            EXPECT_THAT(result[0], ::testing::HasSubstr(" stream event: ")) << chunk;
        }
    // Each service reads only its own usage keys.
    EXPECT_EQ(events(Service::DeepSeek,
                     {usage_chunk(R"({"cost_in_usd_ticks":"x","prompt_tokens_details":1})"),
                      finish("stop")})
                  .back(),
              "completion stop=end_turn");
    // The mirror case: a string under DeepSeek's cache key is of no concern to xAI, and since no
    // count was read the completion shows no usage.
    EXPECT_THAT(
        events(Service::Xai, {usage_chunk(R"({"prompt_cache_hit_tokens":"x"})"), finish("stop")})
            .back(),
        "completion stop=end_turn");
}

}  // namespace
