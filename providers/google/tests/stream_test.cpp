// The decoding of Gemini's streamed answers: items, signatures, made-up call ids, usage, the
// finish reasons and the failures, from whole transcripts and from 1-byte pieces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/tests/loopback.hpp"
#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/google/stream.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The events of the transcript, given to the parser in pieces of `size` bytes, with the stream's
// start stamp in made-up call ids shown as "T".
std::vector<std::string> decoded(const std::string& text, std::size_t size = 4096) {
    // The transcript goes through the real stream to its end, and each event becomes one line of
    // text. An expectation therefore covers kind, content, order and usage at once.
    auto events = fake::describe(fake::pull_all(
        std::make_unique<google::Stream>(std::make_unique<chat_fake::Pieces>(text, size))));
    static const std::regex stamp("gemini-call-[0-9]+-");
    // The stamp alone is replaced and the counter after it stays, so a made-up id ending in `-0`
    // reads `gemini-call-T-0` and the numbering of calls can still be checked.
    for (auto& event : events)
        event = std::regex_replace(event, stamp, "gemini-call-T-");
    return events;
}

// The blank line ends the server-sent event. The result ends with the chunk's closing brace and
// two newlines, and the usage tests rely on this when they insert members three characters before
// the end.
std::string data(const nlohmann::json& chunk) {
    return "data: " + chunk.dump() + "\n\n";
}

// One chunk of a candidate with the parts and, when given, a finish reason and message.
std::string candidate(const nlohmann::json& parts, const std::string& finish = "",
                      const std::string& message = "") {
    nlohmann::json candidate = {{"content", {{"parts", parts}, {"role", "model"}}}};
    // Without a finish reason the key is left out altogether, so the chunk reads as one from the
    // middle of an answer.
    if (!finish.empty()) candidate["finishReason"] = finish;
    if (!message.empty()) candidate["finishMessage"] = message;
    // The inner braces make an array of one candidate, which is the form the decoder reads.
    return data({{"candidates", {candidate}}});
}

std::string text(const std::string& text, const std::string& finish = "") {
    return candidate({{{"text", text}}}, finish);
}

// The usage in brackets is what an event adds to the counts before it, not a running total. The
// prompt and cache counts come with the first event of the last chunk, ahead of the calls, so the
// completion has none left to report.
TEST(GeminiStream, DecodesATranscriptAlsoInOneBytePieces) {
    const std::vector<std::string> expected = {
        "thinking Looking at the file [in 0 out 8 cr 0 cw 0 rs 8]",
        "state google c2lnbmF0dXJlLW9uZQ== [in 0 out 5 cr 0 cw 0 rs 0]",
        "text I will read it.",
        "state google c2lnbmF0dXJlLXR3bw== [in 20 out 25 cr 100 cw 0 rs 0]",
        "call gemini-call-T-0 fs_read",
        R"(arguments gemini-call-T-0 {"limit":10,"path":"a.txt"})",
        "call call-b fs_read",
        R"(arguments call-b {"path":"b.txt"})",
        "completion stop=tool_use model=gemini-3-pro-preview",
    };
    std::string transcript = loopback::fixture(GOOGLE_FIXTURES, "gemini_calls.sse");
    EXPECT_THAT(decoded(transcript), ElementsAreArray(expected));
    // One-byte pieces split each line and each event of the transcript, so the decoder has to
    // carry unfinished input from one read to the next.
    EXPECT_THAT(decoded(transcript, 1), ElementsAreArray(expected));
}

TEST(GeminiStream, HandsOutOutputAtOnceAndInputAtTheFinish) {
    std::string first = text("Hel");
    // The position three characters before the end is just inside the chunk's closing brace, so
    // the usage becomes a member of the chunk next to its candidates.
    first.insert(first.size() - 3,
                 R"(,"usageMetadata":{"promptTokenCount":100,"candidatesTokenCount":1})");
    std::string second = text("lo", "STOP");
    second.insert(second.size() - 3,
                  R"(,"usageMetadata":{"promptTokenCount":100,"cachedContentTokenCount":40,)"
                  R"("candidatesTokenCount":5,"thoughtsTokenCount":10})");
    // The reported counts are running totals. The first chunk gives 1 output token and holds the
    // prompt back. At the finish the input is 100 - 40 = 60 with 40 read from the cache, and the
    // output is 5 + 10 - 1 = 14, of which 10 are reasoning.
    EXPECT_THAT(decoded(first + second),
                ElementsAre("text Hel [in 0 out 1 cr 0 cw 0 rs 0]",
                            "text lo [in 60 out 14 cr 40 cw 0 rs 10]", "completion stop=end_turn"));

    // Shrinking and repeated counts add nothing; a cache larger than the prompt takes it all.
    std::string usage = data({{"usageMetadata",
                               {{"promptTokenCount", 10},
                                {"toolUsePromptTokenCount", 2},
                                {"cachedContentTokenCount", 50},
                                {"candidatesTokenCount", 3}}}});
    // A count that falls from 3 to 1 must not take tokens back, and the later repeat of 3 must not
    // count them twice.
    std::string smaller = data({{"usageMetadata", {{"candidatesTokenCount", 1}}}});
    // The first chunk has usage but no item, so its 3 output tokens wait for "a". The prompt is 10
    // + 2 = 12 tokens with those of tool use; the reported cache of 50 is capped at 12, which
    // leaves 0 as input. The finishing chunk has no usage of its own, so the last known counts are
    // used.
    EXPECT_THAT(decoded(usage + text("a") + smaller + usage + text("b", "STOP")),
                ElementsAre("text a [in 0 out 3 cr 0 cw 0 rs 0]",
                            "text b [in 0 out 0 cr 12 cw 0 rs 0]", "completion stop=end_turn"));
}

TEST(GeminiStream, LeavesOutACountThatCannotBeReadWithOneWarning) {
    std::string first = text("Hel");
    // None of these four values is a count: a negative number, a fraction, a string and an object.
    first.insert(first.size() - 3,
                 R"(,"usageMetadata":{"promptTokenCount":-1,"candidatesTokenCount":1.5,)"
                 R"("thoughtsTokenCount":"2","cachedContentTokenCount":{}})");
    std::string second = text("lo", "STOP");
    // The prompt count is 2^64, one more than an unsigned 64-bit integer holds, and the tool count
    // is an array. The valid output count of 5 between them must still be read.
    second.insert(second.size() - 3, R"(,"usageMetadata":{"promptTokenCount":18446744073709551616,)"
                                     R"("candidatesTokenCount":5,"toolUsePromptTokenCount":[1]})");
    ::testing::internal::CaptureStderr();
    // The whole decoding runs between the start and the end of the capture, so the captured text
    // holds every warning it prints.
    auto events = decoded(first + second);
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(events, ElementsAre("text Hel", "text lo [in 0 out 5 cr 0 cw 0 rs 0]",
                                    "completion stop=end_turn"));
    // Six values across two chunks cannot be read, yet the warning appears once for the stream.
    EXPECT_EQ(warnings,
              "Warning: Gemini reported a token count that is no count; it is left out of the "
              "usage\n");
}

TEST(GeminiStream, PrefixesThinkingThatResumesAfterASignature) {
    // These parts cover how text, thinking, signatures and calls combine within one content, down
    // to parts that yield nothing.
    nlohmann::json parts = {{{"text", "T1"}, {"thought", true}},
                            {{"text", "T2"}, {"thought", true}, {"thoughtSignature", "s1"}},
                            {{"text", "T3"}, {"thought", true}},
                            {{"text", "T4"}},
                            {{"thoughtSignature", "s2"}},
                            {{"text", ""}, {"thoughtSignature", ""}},
                            {{"text", "x"}, {"functionCall", {{"name", "f"}}}},
                            {{"thought", true}, {"functionCall", {{"name", "g"}}}}};
    // The signature of a thinking part comes after its text, and T3, which resumes the thinking,
    // starts with a blank line to set it apart from T2. A part with just a signature gives the
    // state alone, and one with empty text and an empty signature gives nothing. Where text and a
    // call share a part, the call wins and "x" is dropped. A call marked as thought is left out,
    // so g does not appear. Missing arguments become `{}`.
    EXPECT_THAT(decoded(candidate(parts, "STOP")),
                ElementsAre("thinking T1", "thinking T2", "state google s1", "thinking \n\nT3",
                            "text T4", "state google s2", "call gemini-call-T-0 f",
                            "arguments gemini-call-T-0 {}", "completion stop=tool_use"));

    // The count of calls includes those whose id the service gave.
    nlohmann::json calls = {{{"functionCall", {{"id", "given"}, {"name", "f"}, {"args", nullptr}}}},
                            {{"functionCall", {{"id", ""}, {"name", "f"}}}}};
    // The first call keeps its given id but still uses number 0, so the made-up id of the second
    // ends in 1. An empty id counts as none, and null arguments become `{}`.
    EXPECT_THAT(decoded(candidate(calls, "STOP")),
                ElementsAre("call given f", "arguments given {}", "call gemini-call-T-1 f",
                            "arguments gemini-call-T-1 {}", "completion stop=tool_use"));
}

TEST(GeminiStream, EndsWithTheCompletionOfItsFinishReason) {
    struct Case {
        std::string transcript;
        std::string completion;
    };
    // Thinking alone counts as content, while a signature alone does not and gives a retryable
    // error. A blank finish message is left out together with its colon. Reasons are matched by
    // case, so `stop` is not `STOP`. The last reason wins, as in the case where `MAX_TOKENS` is
    // followed by `STOP`. A stream without a reason ends with a retryable error and no stop
    // reason, even when it is empty.
    const std::vector<Case> cases = {
        {text("a", "STOP"), "completion stop=end_turn"},
        {candidate({{{"text", "hm"}, {"thought", true}}}, "STOP"), "completion stop=end_turn"},
        {candidate({{{"thoughtSignature", "s"}}}, "STOP"),
         "completion stop=end_turn error=retryable response Gemini response ended without any "
         "content"},
        {candidate({{{"text", "a"}}}, "MAX_TOKENS", "too long"),
         "completion stop=max_tokens error=response Gemini response reached the output token "
         "limit: too long"},
        {candidate({{{"text", "a"}}}, "MAX_TOKENS", " \n"),
         "completion stop=max_tokens error=response Gemini response reached the output token "
         "limit"},
        {text("a", "SPII"),
         "completion stop=content_filter error=response Gemini response stopped early (`SPII`)"},
        {candidate({{{"text", "a"}}}, "MALFORMED_FUNCTION_CALL", "bad call"),
         "completion stop=other(MALFORMED_FUNCTION_CALL) error=retryable response Gemini model "
         "produced a malformed function call: bad call"},
        {text("a", "stop"),
         "completion stop=other(stop) error=response Gemini response stopped early (`stop`)"},
        {text("a", "MAX_TOKENS") + text("b", "") + text("c", "STOP"), "completion stop=end_turn"},
        {text("a"),
         "completion error=retryable response Gemini response stream ended before completion"},
        {"", "completion error=retryable response Gemini response stream ended before completion"},
    };
    for (const auto& c : cases) {
        auto events = decoded(c.transcript);
        // Reading the last event of an empty list would be undefined, so the test has to stop here
        // if nothing was decoded.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.completion) << c.transcript;
    }
}

TEST(GeminiStream, ReportsFailuresAfterTheItemsBeforeThem) {
    struct Case {
        std::string transcript;
        std::vector<std::string> events;
    };
    // A blocked prompt ends the answer before the candidate in the same chunk is read, so "no" is
    // missing. A call without a name ends it too: "a" before it is kept, while its signature and
    // "b" are not. The model and usage sent along with an error still reach the completion. Code
    // 503 makes the failure retryable, code 400 does not. An error without a message is shown as
    // its JSON, and a null error is no error.
    const std::vector<Case> cases = {
        {data({{"promptFeedback", {{"blockReason", "SAFETY"}}},
               {"candidates", {{{"content", {{"parts", {{{"text", "no"}}}}}}}}}}),
         {"completion stop=content_filter error=response Gemini blocked the prompt (`SAFETY`)"}},
        {candidate(
             {{{"text", "a"}},
              {{"thoughtSignature", "s"}, {"functionCall", {{"args", nlohmann::json::object()}}}},
              {{"text", "b"}}},
             "STOP"),
         {"text a", "completion error=response Gemini function call has no name"}},
        {data({{"modelVersion", "gemini-x"},
               {"usageMetadata", {{"promptTokenCount", 7}}},
               {"error", {{"code", 503}, {"message", "overloaded"}, {"status", "UNAVAILABLE"}}}}),
         {"completion model=gemini-x error=retryable response Gemini response stream failed: "
          "overloaded [in 7 out 0 cr 0 cw 0 rs 0]"}},
        {data({{"error", "gone"}}),
         {"completion error=response Gemini response stream failed: gone"}},
        {data({{"error", {{"code", 400}}}}),
         {R"(completion error=response Gemini response stream failed: {"code":400})"}},
        {data({{"error", nullptr}}) + text("a", "STOP"), {"text a", "completion stop=end_turn"}},
        // A count that cannot be read fails nothing; it is left out.
        {text("a") + "data: {\"usageMetadata\":{\"promptTokenCount\":-1}}\n\n" + text("b", "STOP"),
         {"text a", "text b", "completion stop=end_turn"}},
        {"data: not json\n\n",
         {"completion error=response invalid Gemini stream event: expected "
          "ident at line 1 column 2"}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(decoded(c.transcript), ElementsAreArray(c.events)) << c.transcript;
}

// Past 10000 function calls, in chunks of their own or in one, the answer ends with the limit's
// message, taking nothing after the call that passed it.
TEST(GeminiStream, CallsPastTheLimitEndTheAnswer) {
    // Each call has its own id, so no two are alike, and its missing arguments still produce an
    // arguments event.
    auto call = [](std::size_t i) {
        return nlohmann::json{{"functionCall", {{"name", "f"}, {"id", "c" + std::to_string(i)}}}};
    };
    for (bool together : {false, true}) {
        // The two counts lie on either side of the limit: 10000 calls must pass whole, and one
        // more must end the answer.
        for (std::size_t count : {std::size_t{10'000}, std::size_t{10'001}}) {
            SCOPED_TRACE(std::to_string(count) +
                         (together ? " calls in one chunk" : " calls apart"));
            std::string transcript;
            nlohmann::json parts = nlohmann::json::array();
            for (std::size_t i = 0; i < count; ++i) {
                if (together)
                    parts.push_back(call(i));
                else
                    transcript += candidate(nlohmann::json::array({call(i)}));
            }
            if (together) transcript += candidate(parts);
            // This chunk finishes the answer normally when the limit is kept. Past the limit
            // neither its text nor its finish reason may be taken.
            transcript += text("after", "STOP");
            // More events than the usual helper takes.
            google::Stream decoder(std::make_unique<chat_fake::Pieces>(transcript, 1 << 20));
            std::vector<core::session::Event> events;
            while (auto event = decoder.next())
                events.push_back(std::move(*event));
            ASSERT_FALSE(events.empty());
            auto last = fake::describe(events.back());
            if (count == 10'000) {
                // The finish reason is STOP, but an answer that made calls stops for tool use.
                EXPECT_EQ(last, "completion stop=tool_use");
                continue;
            }
            EXPECT_EQ(last,
                      "completion error=response Gemini answer exceeds the limit of 10000 function "
                      "calls");
            // Each accepted call gives two events, the call and its arguments, and the failed
            // completion is one more, which makes 20001. The call that passes the limit and the
            // text after it add none.
            EXPECT_EQ(events.size(), 2 * 10'000 + 1) << "nothing is taken past the limit";
        }
    }
}

TEST(GeminiStream, ReadsOnlyTheFirstCandidateAndTheLastModel) {
    // The second candidate has both text and a SAFETY finish. If it were read, the text would show
    // up and the answer could end as filtered.
    std::string two =
        data({{"modelVersion", "m1"},
              {"candidates",
               {{{"content", {{"parts", {{{"text", "first"}}}}}}},
                {{"content", {{"parts", {{{"text", "second"}}}}}}, {"finishReason", "SAFETY"}}}}});
    // The empty model version must not replace the name received before it. The candidate has a
    // finish reason and no content, which still completes the answer.
    std::string end = data({{"modelVersion", ""}, {"candidates", {{{"finishReason", "STOP"}}}}});
    std::string renamed = data({{"modelVersion", "m2"}});
    // The model is named twice, first m1 and then m2 in a chunk of its own, and the completion
    // reports the later name.
    EXPECT_THAT(decoded(two + renamed + end),
                ElementsAre("text first", "completion stop=end_turn model=m2"));
}

TEST(GeminiStream, FindsTheMessageOfAnErrorValue) {
    struct Case {
        std::string value;
        std::optional<std::string> message;
    };
    // The message is looked for inside `error` if there is one, otherwise in the value itself, and
    // a plain string in either place is the message. An object without a message, or a number,
    // gives none; the stream then shows the error's JSON instead, as in the failure case with code
    // 400.
    const std::vector<Case> cases = {
        {R"({"error":{"message":"a"}})", "a"},
        {R"({"message":"b"})", "b"},
        {R"({"error":"c"})", "c"},
        {R"({"error":{"code":1}})", std::nullopt},
        {R"("d")", "d"},
        {"5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(google::error_message(nlohmann::json::parse(c.value)), c.message) << c.value;
}

}  // namespace
