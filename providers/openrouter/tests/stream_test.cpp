/*
 * Checks how the data items of an event stream become model events, ending in one completion that
 * carries the stop reason or error, the model, the ID and the usage. A scripted iterator takes the
 * place of the network and counts how often it is asked for an item. The `run` helper drains a
 * stream built on it and returns the described events with that count, so a test can check both
 * what was reported and where reading stopped. The last test skips the stream and checks the token
 * and cost arithmetic on single chunks.
 */
#include "providers/openrouter/stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;
using Item = provider_common::http::sse::Item;

// The data items of an event stream, counting how many were pulled.
class Scripted final : public core::Iterator<Item> {
  public:
    // The counter is shared because the stream takes ownership of this iterator, and the count is
    // still needed afterwards.
    Scripted(std::deque<Item> items, std::shared_ptr<int> pulls)
        : items_(std::move(items)), pulls_(std::move(pulls)) {}
    std::optional<Item> next() override {
        // Asking for an item past the end counts too: a stream that reads one item and then meets
        // the end has made two pulls.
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

struct Run {
    std::vector<std::string> events;
    int pulls = 0;
};

// Collects events until the stream gives none.
Run run(std::vector<Item> items, std::optional<std::string> request_id = std::nullopt) {
    auto pulls = std::make_shared<int>(0);
    openrouter::Stream stream(
        std::make_unique<Scripted>(std::deque<Item>(items.begin(), items.end()), pulls),
        std::move(request_id));
    Run result;
    while (auto event = stream.next())
        result.events.push_back(fake::describe(*event));
    // A finished stream must stay finished. The count is read after this extra call, so a stream
    // that went back to its source here would also show in `pulls`.
    EXPECT_FALSE(stream.next());
    result.pulls = *pulls;
    return result;
}

std::vector<std::string> events(std::vector<Item> items,
                                std::optional<std::string> request_id = std::nullopt) {
    return run(std::move(items), std::move(request_id)).events;
}

// Builds a chunk with one choice. The text is inserted unescaped, so it must not contain quotes or
// backslashes. `extra` lands in the choice after the delta and brings its own leading comma, as in
// `,"finish_reason":"stop"`.
std::string text_chunk(std::string_view text, std::string_view extra = "") {
    return fmt::format(R"({{"choices":[{{"delta":{{"content":"{}"}}{}}}]}})", text, extra);
}

TEST(Stream, EndsWithOneCompletion) {
    EXPECT_THAT(events({"[DONE]"}), ElementsAre("completion"));
    // A finish reason is enough for a good end even if the closing "[DONE]" never arrives.
    EXPECT_THAT(events({text_chunk("Hi", R"(,"finish_reason":"stop")")}),
                ElementsAre("text Hi", "completion stop=end_turn"));
    // With neither a finish reason nor "[DONE]" the answer may be cut short, so the text already
    // reported is followed by a retryable error.
    EXPECT_THAT(
        events({text_chunk("Hi")}),
        ElementsAre("text Hi",
                    "completion error=retryable response OpenRouter response stream ended before "
                    "completion"));
    // The end mark is matched exactly. With a space after it the item is parsed as JSON, where the
    // bracket opens an array and the D at column 2 is no value.
    EXPECT_THAT(events({"[DONE] "}),
                ElementsAre("completion error=response invalid OpenRouter stream event: expected "
                            "value at line 1 column 2"));
    // A failed event stream is passed on as it is.
    EXPECT_THAT(
        events({text_chunk("a"), Item(std::unexpected(core::provider::ModelProviderError(
                                     core::provider::ModelProviderError::Transport{
                                         "failed to read the OpenRouter response: reset"})))}),
        ElementsAre("text a",
                    "completion error=transport failed to read the OpenRouter response: "
                    "reset"));
}

TEST(Stream, ReadsNothingAfterTheEnd) {
    // Two pulls are the text and the end mark; the third item stays unread.
    auto done = run({text_chunk("a"), "[DONE]", text_chunk("b")});
    EXPECT_THAT(done.events, ElementsAre("text a", "completion"));
    EXPECT_EQ(done.pulls, 2);
    // Broken JSON and a reported error end the stream on the spot, so the good chunk behind them
    // is not pulled.
    auto broken = run({"{", text_chunk("b")});
    EXPECT_EQ(broken.pulls, 1);
    auto failed = run({R"({"error":{"message":"no"}})", text_chunk("b")});
    EXPECT_EQ(failed.pulls, 1);
}

TEST(Stream, GoesOnReadingWhileChunksYieldNothing) {
    // The first three items yield no event. Returning nothing for them would look like the end to
    // the caller, so one call to `next` has to keep pulling. The usage is held back and appears on
    // the completion.
    auto result = run({R"({"choices":[]})", R"({"usage":{"prompt_tokens":5}})",
                       R"({"choices":[{"delta":{"content":""}}]})", text_chunk("x"), "[DONE]"});
    EXPECT_THAT(result.events, ElementsAre("text x", "completion [in 5 out 0 cr 0 cw 0 rs 0]"));
}

TEST(Stream, RefusesChunksThatDoNotFitTheRecords) {
    // The column is that of the last character of the offending token: in the first row "0.1" with
    // its quotes covers columns 18 to 22. In the row `[1]` the fault lies at the element, not at
    // the array.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"usage":{"cost":"0.1"}})",
         "invalid type: string \"0.1\", expected f64 at line 1 column 22"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"choices":[{"delta":{"tool_calls":[{"index":"0"}]}}]})",
         "invalid type: string \"0\", expected u64 at line 1 column 48"},
        {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
    };
    for (const auto& [data, message] : cases) {
        // The bad chunk is the only item, so the one event must be the completion with the error.
        auto result = events({data});
        ASSERT_EQ(result.size(), 1u) << data;
        EXPECT_EQ(result[0],
                  "completion error=response invalid OpenRouter stream event: " + message)
            << data;
    }
}

TEST(Stream, LeavesOutACountThatCannotBeReadWithOneWarning) {
    // The values are a negative number, a fraction, 2 to the power of 64 (one more than an
    // unsigned 64-bit integer holds), and three that are not numbers. Each goes into two fields of
    // the usage, while `completion_tokens` stays a good 4 and must survive.
    for (std::string count : {"-1", "1.5", "18446744073709551616", R"("7")", "{}", "[7]"}) {
        std::string usage = fmt::format(R"({{"usage":{{"prompt_tokens":{0},"completion_tokens":4,)"
                                        R"("prompt_tokens_details":{{"cached_tokens":{0}}}}}}})",
                                        count);
        ::testing::internal::CaptureStderr();
        // The usage is sent twice with two bad counts each, so four bad counts reach the stream.
        auto result =
            events({text_chunk("Hi"), usage, usage, text_chunk("", R"(,"finish_reason":"stop")")});
        std::string warnings = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(result.size(), 2u) << count;
        EXPECT_EQ(result[0], "text Hi") << count;
        EXPECT_TRUE(result[1].starts_with("completion stop=end_turn")) << result[1];
        // The bad counts read as zero and the good one is kept.
        EXPECT_NE(result[1].find("[in 0 out 4 cr 0 cw 0"), std::string::npos) << result[1];
        // Comparing the whole captured output makes a second warning fail the test.
        EXPECT_EQ(warnings,
                  "Warning: OpenRouter reported a token count that is no count; it is left out "
                  "of the usage\n")
            << count;
    }
}

// The model is the last one named, whereas the ID stays the first one found.
TEST(Stream, KeepsTheResponseFacts) {
    // The header's request id wins; without it, the first non-empty chunk id.
    EXPECT_THAT(
        events({R"({"id":"gen-1","model":"a/one"})", R"({"id":"gen-2","model":"a/two"})", "[DONE]"},
               "req-h"),
        ElementsAre("completion model=a/two id=req-h"));
    EXPECT_THAT(events({R"({"id":""})", R"({"id":"gen-2"})", R"({"id":"gen-3"})", "[DONE]"}),
                ElementsAre("completion id=gen-2"));
    // The latest usage replaces the earlier one.
    EXPECT_THAT(events({R"({"usage":{"prompt_tokens":100,"completion_tokens":3}})",
                        R"({"usage":{"completion_tokens":7}})", "[DONE]"}),
                ElementsAre("completion [in 0 out 7 cr 0 cw 0 rs 0]"));
}

TEST(Stream, FailsOnAnErrorChunk) {
    // The usage in a failing chunk is still recorded, but the text beside the error is dropped.
    EXPECT_THAT(
        events(
            {R"({"usage":{"prompt_tokens":4},"error":{"message":"boom","metadata":{"provider_name":"Beta"}},)"
             R"("choices":[{"delta":{"content":"lost"}}]})"}),
        ElementsAre("completion error=response OpenRouter response stream failed: boom "
                    "(provider: Beta) [in 4 out 0 cr 0 cw 0 rs 0]"));
    // An error without a message is shown as its JSON text.
    EXPECT_THAT(events({R"({"error":{"code":"x"}})"}),
                ElementsAre("completion error=response OpenRouter response stream failed: "
                            R"({"code":"x"})"));
    // The numeric code 502 makes the failure retryable; the code "x" above does not.
    EXPECT_THAT(events({R"({"error":{"code":502,"message":"Provider returned error"}})"}),
                ElementsAre("completion error=retryable response OpenRouter response stream "
                            "failed: Provider returned error"));
}

// The start of the call was reported before the failure and stands. The argument fragment "[1" was
// not, and must not come out ahead of the error.
TEST(Stream, DropsToolCallsNotYetReportedWhenItFails) {
    EXPECT_THAT(
        events(
            {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"[1"}}]}}]})",
             R"({"error":{"message":"gone"}})"}),
        ElementsAre("call c1 f",
                    "completion error=response OpenRouter response stream failed: gone"));
}

// Past 10000 tool calls, by index or by ID, in chunks of their own, the answer ends with the
// limit's message, reading nothing after the chunk that passed it.
TEST(Stream, ToolCallsPastTheLimitEndTheAnswer) {
    for (bool by_index : {true, false}) {
        // The limit itself still passes; one call more fails.
        for (std::size_t count : {std::size_t{10'000}, std::size_t{10'001}}) {
            SCOPED_TRACE(fmt::format("{} calls by {}", count, by_index ? "index" : "ID"));
            std::vector<Item> items;
            // With an index, each call is told apart by its number; without one, the ID alone has
            // to start a new call.
            for (std::size_t i = 0; i < count; ++i)
                items.push_back(fmt::format(
                    R"({{"choices":[{{"delta":{{"tool_calls":[{{{}"id":"c{}","function":{{"name":"f"}}}}]}}}}]}})",
                    by_index ? fmt::format(R"("index":{},)", i) : "", i));
            // In the failing case these two items stay unread, so 10,001 of 10,003 are pulled.
            items.push_back(R"({"choices":[{"finish_reason":"tool_calls"}]})");
            items.push_back("[DONE]");
            auto result = run(std::move(items));
            ASSERT_FALSE(result.events.empty());
            if (count == 10'000) {
                EXPECT_EQ(result.events.back(), "completion stop=tool_use");
                continue;
            }
            EXPECT_EQ(result.events.back(),
                      "completion error=response OpenRouter answer exceeds the limit of 10000 tool "
                      "calls");
            EXPECT_EQ(result.pulls, 10'001) << "nothing is read past the chunk that passed it";
        }
    }
}

TEST(TokenUsage, TakesTheCachedTokensOutOfTheInput) {
    // Cached tokens are capped at the prompt, and cache writes at what then remains: of 100 with
    // 30 read, a claimed 80 written becomes 70 and the input 0. Reasoning is capped at the output,
    // 50 becoming 20. The upstream cost is added only when `is_byok` is true, so 0.5 and 1.25 give
    // 1.75. A cost of 0 still counts as reported, while an upstream cost alone yields no usage.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":30,"cache_write_tokens":80}})",
         "[in 0 out 0 cr 30 cw 70 rs 0]"},
        {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":150}})",
         "[in 0 out 0 cr 100 cw 0 rs 0]"},
        {R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":null}})",
         "[in 100 out 0 cr 0 cw 0 rs 0]"},
        {R"({"completion_tokens":20,"completion_tokens_details":{"reasoning_tokens":50}})",
         "[in 0 out 20 cr 0 cw 0 rs 20]"},
        {R"({"cost":0.5,"is_byok":true,"cost_details":{"upstream_inference_cost":1.25}})",
         "[in 0 out 0 cr 0 cw 0 rs 0 cost 1.75]"},
        {R"({"cost":0.5,"is_byok":false,"cost_details":{"upstream_inference_cost":1.25}})",
         "[in 0 out 0 cr 0 cw 0 rs 0 cost 0.5]"},
        {R"({"is_byok":true,"cost_details":{"upstream_inference_cost":1.25}})",
         "[in 0 out 0 cr 0 cw 0 rs 0 cost 1.25]"},
        {R"({"cost_details":{"upstream_inference_cost":1.25}})", ""},
        {R"({"cost":0})", "[in 0 out 0 cr 0 cw 0 rs 0 cost 0]"},
    };
    for (const auto& [usage, expected] : cases) {
        auto chunk = openrouter::read_chunk(fmt::format(R"({{"usage":{}}})", usage));
        ASSERT_TRUE(chunk) << chunk.error().render();
        // The description puts a space before the bracket when there is usage and is empty when
        // there is none.
        EXPECT_EQ(fake::describe(chunk->usage->usage()), expected.empty() ? "" : " " + expected)
            << usage;
    }
}

}  // namespace
