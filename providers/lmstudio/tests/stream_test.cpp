/*
 * Runs scripted event texts through the LM Studio stream decoder and compares the session events
 * that come out, each written as one line by describe(). Items plays the network side and counts
 * reads, decode() drains the decoder into a list of lines, and the tests look at what was decoded
 * and, where it matters, how far the source was read. An item may also be a failed read, which
 * takes the place of a cut connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/iterator.hpp"
#include "providers/lmstudio/stream.hpp"
#include "providers/lmstudio/tests/support.hpp"

namespace {

using namespace fake;
using provider_common::http::sse::Item;

// The data texts of an event stream, handed out one by one; counts how many were read.
class Items final : public core::Iterator<Item> {
  public:
    // The counter belongs to the caller and must outlive this object, which raises it through the
    // pointer while the stream owns the items.
    Items(std::vector<Item> items, int* read) : items_(std::move(items)), read_(read) {}
    std::optional<Item> next() override {
        // The end of the list is not counted, so the counter equals the number of items handed
        // out, failed reads included.
        if (position_ == items_.size()) return std::nullopt;
        ++*read_;
        return items_[position_++];
    }

  private:
    std::vector<Item> items_;
    std::size_t position_ = 0;
    int* read_;
};

std::vector<std::string> decode(std::vector<Item> items, int* read = nullptr) {
    // Takes the count when the caller wants none. It is declared before the stream and so
    // destroyed after it, which keeps the pointer in Items valid throughout.
    int count = 0;
    lmstudio::stream::Stream stream(
        std::make_unique<Items>(std::move(items), read ? read : &count));
    std::vector<std::string> events;
    while (auto event = stream.next())
        events.push_back(describe(*event));
    // A finished stream has to stay finished: one more pull after the end must again give nothing.
    EXPECT_FALSE(stream.next());
    return events;
}

struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<std::string> events;
};

// A finish reason is what makes an answer complete: with it, the end of the source is as good as
// [DONE]; without it, even [DONE] gives a retryable error. The marker must match exactly, so "
// [DONE]" is read as an event and fails. In an error chunk the model and the usage still count,
// but the content beside the error is not passed on.
TEST(LmStudioStream, DecodesTheEdgesOfAnAnswer) {
    // In the case of fragments without index, an ID opens a call and a fragment without one adds
    // to the call already open, so "{" and "}" reach a as {}. Index 1 already belongs to b, so the
    // ID c opens nothing. The joined arguments come out at the end, and "stop" turns into tool_use
    // because there were calls. In the usage case the first counts are dropped: 10 cached tokens
    // are clamped to the 4 of the prompt, leaving 0 for input, and 9 reasoning tokens to the 3 of
    // the completion.
    const Case cases[] = {
        {"[DONE] alone",
         {"[DONE]"},
         {"completion error=retryable response LM Studio response stream ended before "
          "completion"}},
        {"an end without [DONE]",
         {R"({"model":"qwen","choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]})"},
         {"text hi", "completion stop=end_turn model=qwen"}},
        {"a spaced [DONE] is no end marker",
         {" [DONE]"},
         {"completion error=response invalid LM Studio stream event: "}},
        {"both reasoning keys, then the text, and empty pieces queue nothing",
         {R"({})",
          R"({"choices":[{"delta":{"content":"","reasoning":"","reasoning_content":""}}]})",
          R"({"choices":[{"delta":{"reasoning":"b","content":"c","reasoning_content":"a"}}]})",
          R"({"choices":[{"finish_reason":"stop"}]})", "[DONE]"},
         {"thinking a", "thinking b", "text c", "completion stop=end_turn"}},
        {"fragments without index open and continue calls",
         {R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"x"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"}"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"id":"b","function":{"name":"y"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","function":{"name":"z"}}]},"finish_reason":"stop"}]})",
          "[DONE]"},
         {"call a x", "call b y", "arguments a {}", "completion stop=tool_use"}},
        {"a call with only an index has no ID or name",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":3}]},"finish_reason":"tool_calls"}]})",
          "[DONE]"},
         {"completion error=response LM Studio tool call has no ID or name"}},
        {"arguments that are not JSON",
         {R"({"choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"x","arguments":"{\"p\":"}}]},"finish_reason":"tool_calls"}]})",
          "[DONE]"},
         {"call a x", "arguments a {\"p\":",
          "completion error=response LM Studio tool call has invalid arguments: "}},
        {"each usage replaces the last, with the counts clamped",
         {R"({"usage":{"prompt_tokens":100,"completion_tokens":50}})",
          R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":4,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":10},"completion_tokens_details":{"reasoning_tokens":9}}})",
          "[DONE]"},
         {"completion stop=end_turn [in 0 out 3 cr 4 cw 0 rs 3]"}},
        {"an error message inside error",
         {R"({"model":"m","usage":{"prompt_tokens":2},"error":{"error":{"message":"boom"}},"choices":[{"delta":{"content":"lost"}}]})"},
         {"completion model=m error=response LM Studio response stream failed: boom [in 2 out 0 cr "
          "0 cw 0 rs 0]"}},
        {"an error string",
         {R"({"error":"boom"})"},
         {"completion error=response LM Studio response stream failed: boom"}},
        {"an error without a message shows its inner value",
         {R"({"error":{"error":{"code":5}}})"},
         {"completion error=response LM Studio response stream failed: {\"code\":5}"}},
        {"a message that is not text shows its JSON text",
         {R"({"error":{"error":{"message":5}}})"},
         {"completion error=response LM Studio response stream failed: 5"}},
        {"a message that is not text, without an inner error",
         {R"({"error":{"message":{"text":"x"}}})"},
         {"completion error=response LM Studio response stream failed: {\"text\":\"x\"}"}},
        {"an error of another shape shows itself",
         {R"({"error":{"code":5}})"},
         {"completion error=response LM Studio response stream failed: {\"code\":5}"}},
        {"a null error is none; unknown finish reasons are other",
         {R"({"error":null,"choices":[{"finish_reason":"abc"}]})", "[DONE]"},
         {"completion stop=other(abc)"}},
        {"the output limit fails with max tokens",
         {R"({"choices":[{"delta":{"content":"par"},"finish_reason":"length"}]})", "[DONE]"},
         {"text par",
          "completion stop=max_tokens error=response LM Studio response reached the output token "
          "limit"}},
        {"a failed read ends it",
         {R"({"choices":[{"delta":{"content":"a"}}]})",
          std::unexpected(core::provider::ModelProviderError::Transport{"cut"})},
         {"text a", "completion error=transport cut"}},
    };
    for (const auto& c : cases) {
        auto events = decode(c.items);
        // The sizes must agree before the loop below uses one index for both lists; the ASSERT
        // leaves the test here instead of reading past the end of the shorter one.
        ASSERT_EQ(events.size(), c.events.size())
            << c.name << ": " << testing::PrintToString(events);
        // Compared by prefix, since some lines go on with text that is not pinned down here, such
        // as the reader's message after "invalid arguments: ".
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_THAT(events[i], testing::StartsWith(c.events[i])) << c.name;
    }
}

// Past 10000 tool calls, each fragment with a new ID opening one, the answer ends with the
// limit's message, reading nothing after the fragment that passed it.
TEST(LmStudioStream, ToolCallsPastTheLimitEndTheAnswer) {
    for (std::size_t count : {std::size_t{10'000}, std::size_t{10'001}}) {
        std::vector<Item> items;
        for (std::size_t i = 0; i < count; ++i)
            items.push_back(R"({"choices":[{"delta":{"tool_calls":[{"id":"c)" + std::to_string(i) +
                            R"(","function":{"name":"f"}}]}}]})");
        items.push_back(R"({"choices":[{"finish_reason":"tool_calls"}]})");
        items.push_back("[DONE]");
        int read = 0;
        auto events = decode(std::move(items), &read);
        ASSERT_FALSE(events.empty());
        if (count == 10'000) {
            // One line per call plus the completion: 10,000 calls give 10,001 events. Calls
            // without arguments add no arguments line.
            EXPECT_EQ(events.size(), count + 1);
            EXPECT_EQ(events.back(), "completion stop=tool_use");
            continue;
        }
        EXPECT_EQ(
            events.back(),
            "completion error=response LM Studio answer exceeds the limit of 10000 tool calls");
        // Each item carries one call, so the 10,001st read passes the limit; the finish reason and
        // [DONE] behind it stay in the source.
        EXPECT_EQ(read, 10'001) << "nothing is read past the fragment that passed the limit";
    }
}

TEST(LmStudioStream, ReadsNothingAfterTheEndMarker) {
    int read = 0;
    auto events =
        decode({R"({"choices":[{"finish_reason":"stop"}]})", "[DONE]", "not json"}, &read);
    EXPECT_EQ(events, std::vector<std::string>{"completion stop=end_turn"});
    // The finish reason and [DONE] make two reads; the third item is left alone, also during the
    // extra pull that decode() makes after the end.
    EXPECT_EQ(read, 2);
}

}  // namespace
