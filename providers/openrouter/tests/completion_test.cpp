/*
 * Feeds hand-written stream choices through openrouter::Completion and compares what it queues, in
 * order. run() parses each choice, applies it to one Completion that gathers text, reasoning
 * details and tool calls, and then calls finish(), which can queue the remaining items and decides
 * the outcome. The small builders below each write the JSON of a single choice, so that a test
 * reads like the stream it imitates.
 */
#include "providers/openrouter/completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;

// Applies the choices (JSON texts) in order, then finishes; the queued items and a last line
// "finish …" with the stop reason or the error.
std::vector<std::string> run(const std::vector<std::string>& choices, bool marker_seen = true) {
    openrouter::Completion completion;
    openrouter::Queue queue;
    for (const std::string& text : choices) {
        // Doubled braces are literal braces to fmt. Each choice gets a chunk of its own and goes
        // through the real parser, so the tests also depend on read_chunk accepting it.
        auto chunk = openrouter::read_chunk(fmt::format(R"({{"choices":[{}]}})", text));
        // The message after << is evaluated only when the check fails, so error() is not called on
        // a good chunk.
        EXPECT_TRUE(chunk) << text << ": " << chunk.error().render();
        if (!chunk) return {};
        for (const auto& choice : *chunk->choices)
            completion.apply(choice, queue);
    }
    core::session::ResponseInfo info;
    // finish() gives up the completion and may still add to the queue, so the queue is read only
    // after this call.
    auto finished = std::move(completion).finish(marker_seen, info, queue);
    std::vector<std::string> items;
    for (const auto& event : queue)
        items.push_back(fake::describe(event));
    std::string end = "finish";
    // Stop reason and error are independent: an answer cut by the token limit shows both, "finish
    // stop=max_tokens error=…".
    if (info.stop_reason) end += " stop=" + fake::describe(*info.stop_reason);
    if (!finished) end += " error=" + fake::describe(finished.error());
    items.push_back(end);
    return items;
}

// The text is pasted in without escaping, so it must already be valid inside a JSON string.
std::string content(std::string_view text) {
    return fmt::format(R"({{"delta":{{"content":"{}"}}}})", text);
}

// The list must be a complete JSON array. An empty reasoning leaves the member out instead of
// sending an empty string.
std::string details(std::string_view list, std::string_view reasoning = "") {
    if (reasoning.empty()) return fmt::format(R"({{"delta":{{"reasoning_details":{}}}}})", list);
    return fmt::format(R"({{"delta":{{"reasoning":"{}","reasoning_details":{}}}}})", reasoning,
                       list);
}

std::string fragment(std::string_view call) {
    return fmt::format(R"({{"delta":{{"tool_calls":[{}]}}}})", call);
}

// This choice has a finish reason but no delta, which apply() has to accept.
std::string finish(std::string_view reason) {
    return fmt::format(R"({{"finish_reason":"{}"}})", reason);
}

TEST(Completion, HandsOutTextAndThinkingPerDelta) {
    // Content and refusal of the same delta come out as one text.
    EXPECT_THAT(run({R"({"delta":{"content":"a","refusal":"b"}})"}),
                ElementsAre("text ab", "finish"));
    // The collected details are queued as a state just before the first text that follows them.
    // The second text brings no new state because nothing changed in between. The expected keys
    // are in alphabetical order, as nlohmann::json writes them.
    const std::string detail = R"([{"type":"reasoning.text","text":"t","signature":"s"}])";
    EXPECT_THAT(
        run({details(detail), content("one"), content("two")}),
        ElementsAre("thinking t",
                    "state openrouter " +
                        std::string(R"([{"signature":"s","text":"t","type":"reasoning.text"}])"),
                    "text one", "text two", "finish"));
    // Reasoning text alone changes no details: no second state.
    EXPECT_THAT(
        run({details(detail), content("one"), R"({"delta":{"reasoning":"r"}})", content("two")}),
        ElementsAre("thinking t",
                    "state openrouter " +
                        std::string(R"([{"signature":"s","text":"t","type":"reasoning.text"}])"),
                    "text one", "thinking r", "text two", "finish"));
}

TEST(Completion, MergesTheStreamedPiecesOfOneDetail) {
    // The last item is the "finish" line, so the one before it is the final state. The size check
    // keeps the index from wrapping around on a short list.
    auto state = [](const std::vector<std::string>& choices) {
        auto items = run(choices);
        return items.size() >= 2 ? items[items.size() - 2] : std::string();
    };
    // With the same type and index the texts are appended, "a" and "b" to "ab", and a null member
    // such as format is not stored.
    EXPECT_EQ(state({details(R"([{"type":"reasoning.text","index":0,"text":"a"}])"),
                     details(R"([{"type":"reasoning.text","index":0,"text":"b","format":null}])")}),
              R"(state openrouter [{"index":0,"text":"ab","type":"reasoning.text"}])");
    // Encrypted pieces with neither id nor index stay separate, since nothing shows that they
    // belong together. Plain reasoning text in the same position is joined, as the last test's
    // "tu" shows.
    EXPECT_EQ(
        state({details(R"([{"type":"reasoning.encrypted","data":"x"}])"),
               details(R"([{"type":"reasoning.encrypted","data":"y"}])")}),
        R"(state openrouter [{"data":"x","type":"reasoning.encrypted"},{"data":"y","type":"reasoning.encrypted"}])");
    // A shared id is enough to join encrypted data, "x" and "y" to "xy".
    EXPECT_EQ(state({details(R"([{"type":"reasoning.encrypted","id":"e","data":"x"}])"),
                     details(R"([{"type":"reasoning.encrypted","id":"e","data":"y"}])")}),
              R"(state openrouter [{"data":"xy","id":"e","type":"reasoning.encrypted"}])");
    // Different ids keep two details apart, even when their types match and neither has an index.
    EXPECT_EQ(
        state({details(R"([{"type":"reasoning.text","id":"a","text":"1"}])"),
               details(R"([{"type":"reasoning.text","id":"b","text":"2"}])")}),
        R"(state openrouter [{"id":"a","text":"1","type":"reasoning.text"},{"id":"b","text":"2","type":"reasoning.text"}])");
}

TEST(Completion, AssemblesToolCallsFromFragments) {
    // Index 0 with an id, then without one: one call; another id under index 0: a second call.
    EXPECT_THAT(
        run({fragment(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"{\"a\":"}})"),
             fragment(R"({"index":0,"function":{"arguments":"1}"}})"),
             fragment(R"({"index":0,"id":"c2","function":{"name":"g"}})"), finish("tool_calls")}),
        ElementsAre("call c1 f", R"(arguments c1 {"a":1})", "call c2 g", "arguments c2 {}",
                    "finish stop=tool_use"));
    // The name may come first; the call is announced once the id is known.
    EXPECT_THAT(run({fragment(R"({"index":3,"function":{"name":"f","arguments":"{}"}})"),
                     fragment(R"({"index":3,"id":"c1"})")}),
                ElementsAre("call c1 f", "arguments c1 {}", "finish"));
    // Arguments that form an array are handed out only at the end.
    EXPECT_THAT(run({fragment(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"[1]"}})"),
                     content("after")}),
                ElementsAre("call c1 f", "text after", "arguments c1 [1]", "finish"));
    // Without an index: the newest call with the id, else the newest one still without an id.
    EXPECT_THAT(
        run({fragment(R"({"function":{"name":"f"}})"), fragment(R"({"id":"c1"})"),
             fragment(R"({"id":"c2","function":{"name":"g","arguments":"{}"}})"),
             fragment(R"({"id":"c1","function":{"arguments":" \n"}})")}),
        ElementsAre("call c1 f", "call c2 g", "arguments c2 {}", "arguments c1 {}", "finish"));
}

TEST(Completion, ValidatesToolCallsAtTheEnd) {
    // A call without a name is never announced and makes the end fail. The stop reason is then
    // missing from the result, although "tool_calls" was received. In the second case the
    // arguments end up as `{}x`, whose third character is the one reported.
    EXPECT_THAT(run({fragment(R"({"index":0,"id":"c1"})"), finish("tool_calls")}),
                ElementsAre("finish error=response OpenRouter tool call has no ID or name"));
    // Fragments after the report still count in the final check.
    EXPECT_THAT(run({fragment(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"{}"}})"),
                     fragment(R"({"index":0,"function":{"arguments":"x"}})")}),
                ElementsAre("call c1 f", "arguments c1 {}",
                            "finish error=response OpenRouter tool call has invalid arguments: "
                            "trailing characters at line 1 column 3"));
}

TEST(Completion, DecidesTheStopReasonAndTheOutcome) {
    struct Case {
        std::vector<std::string> choices;
        // Passed on to finish(). False stands for a stream that broke off without its end marker.
        bool marker_seen;
        std::string end;
    };
    // A finish reason or the marker is enough to count as complete; with neither, the result is a
    // retryable error. That error also takes precedence over a refusal, though the stop reason
    // still says "refusal". A native refusal overrides "stop", an unknown reason is kept as
    // other(…) without an error, and a later null does not erase an earlier reason.
    const std::vector<Case> cases = {
        {{finish("stop")}, false, "finish stop=end_turn"},
        {{}, true, "finish"},
        {{},
         false,
         "finish error=retryable response OpenRouter response stream ended before completion"},
        {{finish("length")},
         true,
         "finish stop=max_tokens error=response OpenRouter response reached the output token "
         "limit"},
        {{finish("error")},
         true,
         "finish stop=other(error) error=retryable response OpenRouter response failed"},
        {{finish("content_filter")},
         true,
         "finish stop=content_filter error=response OpenRouter response was blocked by the "
         "content filter"},
        {{finish("weird")}, true, "finish stop=other(weird)"},
        {{R"({"finish_reason":"stop","native_finish_reason":"refusal"})"},
         true,
         "finish stop=refusal error=response OpenRouter response was refused by the model"},
        {{R"({"native_finish_reason":"refusal"})"},
         false,
         "finish stop=refusal error=retryable response OpenRouter response stream ended before "
         "completion"},
        {{R"({"native_finish_reason":"refusal"})"},
         true,
         "finish stop=refusal error=response OpenRouter response was refused by the model"},
        {{finish("stop"), R"({"finish_reason":null})"}, false, "finish stop=end_turn"},
    };
    for (const auto& c : cases) {
        // Only the closing line matters here, since these choices carry no content.
        auto items = run(c.choices, c.marker_seen);
        EXPECT_EQ(items.back(), c.end) << ::testing::PrintToString(c.choices);
    }
}

TEST(Completion, DropsWhatIsLeftWhenItFails) {
    // The state was queued before the call, so it survives the failure. The unfinished arguments
    // `[1` are neither handed out nor reported as invalid, because the token limit decides the
    // error. In the successful run "u" arrives after the first state, so the details have changed
    // and finish() queues a second one with "tu".
    EXPECT_THAT(
        run({details(R"([{"type":"reasoning.text","text":"t"}])"),
             fragment(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"[1"}})"),
             finish("length")}),
        ElementsAre("thinking t", R"(state openrouter [{"text":"t","type":"reasoning.text"}])",
                    "call c1 f",
                    "finish stop=max_tokens error=response OpenRouter response reached the "
                    "output token limit"));
    // On success the final state comes last, after the last arguments.
    EXPECT_THAT(
        run({details(R"([{"type":"reasoning.text","text":"t"}])"),
             fragment(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"[1]"}})"),
             details(R"([{"type":"reasoning.text","text":"u"}])")}),
        ElementsAre("thinking t", R"(state openrouter [{"text":"t","type":"reasoning.text"}])",
                    "call c1 f", "thinking u", "arguments c1 [1]",
                    R"(state openrouter [{"text":"tu","type":"reasoning.text"}])", "finish"));
}

}  // namespace
