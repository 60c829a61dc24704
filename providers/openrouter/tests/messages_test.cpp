/*
 * Checks how the events of a session become the messages of the next request. Prompts turn into
 * user messages, finished answers into assistant messages and tool results into tool messages,
 * while answers that failed are left out or cut down to their text. converted() gives the whole
 * list as compact JSON, or the error as text, so each test compares the exact output.
 */
#include "providers/openrouter/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/common/json_text.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using core::session::Event;
using core::session::File;
using namespace fake;

// The messages as one compact JSON text, or the error.
std::string converted(std::vector<Event> events, std::string_view model = "openai/gpt-5") {
    auto messages = openrouter::messages(session_of(std::move(events)), model);
    // The prefix keeps an error from being mistaken for message JSON.
    if (!messages) return "error: " + describe(messages.error());
    return provider_common::json_text::compact(nlohmann::json(*messages));
}

// The keys are already in alphabetical order, so the text is the same after it has been parsed and
// written again.
const std::string details =
    R"([{"format":"openai-responses-v1","summary":"s","type":"reasoning.summary"}])";

TEST(Messages, SendsPromptsWithTheirAttachments) {
    // The bytes 1, 2, 3 become AQID in base64, and the two bytes of the PDF become JVA= with
    // padding.
    File png{"image/png", {1, 2, 3}};
    File pdf{"application/pdf", {'%', 'P'}};
    // Text and attachments go out as two user messages, the text as a plain string and the
    // attachments as a list of parts.
    EXPECT_EQ(
        converted({prompt("look", {png})}),
        R"([{"content":"look","role":"user"},{"content":[{"image_url":{"url":"data:image/png;base64,AQID"},"type":"image_url"}],"role":"user"}])");
    // With an empty text only the attachment message is sent. An empty prompt without attachments,
    // as in the next check, still sends its empty text.
    EXPECT_EQ(
        converted({prompt("", {pdf})}),
        R"([{"content":[{"file":{"file_data":"data:application/pdf;base64,JVA=","filename":"attachment.pdf"},"type":"file"}],"role":"user"}])");
    EXPECT_EQ(converted({prompt("")}), R"([{"content":"","role":"user"}])");
    // The type must match exactly: the capitals in IMAGE/PNG are enough to reject it.
    for (std::string type : {"image/svg+xml", "IMAGE/PNG"})
        EXPECT_EQ(converted({prompt("x", {File{type, {1}}})}),
                  "error: request unsupported attachment type `" + type +
                      "` (expected a PNG, JPEG, GIF, or WebP image or a PDF document)");
}

// A request must not end with the assistant's own answer, so a short user message asks it to
// continue. Where a prompt follows the answer, that prompt takes this place.
TEST(Messages, SendsCompletedAnswersBack) {
    // Thinking goes back as reasoning unless reasoning details carry it.
    EXPECT_EQ(
        converted({prompt("q"), invocation(), thinking("hm"), text("a"), completed()}),
        R"([{"content":"q","role":"user"},{"content":"a","reasoning":"hm","role":"assistant"},{"content":"Continue from where you stopped.","role":"user"}])");
    // The state carries reasoning details, so the thinking "hm" is not sent a second time.
    EXPECT_EQ(converted({prompt("q"), invocation(), thinking("hm"), state(details), text("a"),
                         completed(), prompt("next")}),
              R"([{"content":"q","role":"user"},{"content":"a","reasoning_details":)" + details +
                  R"(,"role":"assistant"},{"content":"next","role":"user"}])");
    // The states of other providers are never sent.
    EXPECT_EQ(
        converted({prompt("q"), invocation(), state("opaque", "anthropic"), text("a"), completed(),
                   prompt("next")}),
        R"([{"content":"q","role":"user"},{"content":"a","role":"assistant"},{"content":"next","role":"user"}])");
    // The stored state is parsed only while the messages are built, so a damaged one fails the
    // whole conversion. Parsing stops at the "o" of "not", because a JSON word with "n" can only
    // be null.
    EXPECT_EQ(converted({prompt("q"), invocation(), state("not json"), completed()}),
              "error: request invalid OpenRouter reasoning details: expected ident at line 1 "
              "column 2");
}

TEST(Messages, SendsToolCallsAndTheirResults) {
    // The two pieces for c1 are joined to {"a":1}, and arguments for an id without a call are
    // dropped. Empty arguments and the broken `{oops` both become {}, so the request stays valid
    // JSON. The answer has no text, so its content is an empty string. A tool that was not run
    // still gets a message, with the reason as its error, so no call is left without a result.
    EXPECT_EQ(converted({prompt("q"), invocation(), call("c1", "f"), arguments("c1", "{\"a\":"),
                         arguments("c1", "1}"), arguments("stray", "{}"), call("c2", "g"),
                         arguments("c2", ""), call("c3", "h"), arguments("c3", "{oops"),
                         completed(), result("c1", "one"), result("c2", "two"),
                         Event::ToolResult{"c3", core::session::ToolOutcome::NotRun{"skipped"}}}),
              R"([{"content":"q","role":"user"},{"content":"","role":"assistant","tool_calls":[)"
              R"({"function":{"arguments":"{\"a\":1}","name":"f"},"id":"c1","type":"function"},)"
              R"({"function":{"arguments":"{}","name":"g"},"id":"c2","type":"function"},)"
              R"({"function":{"arguments":"{}","name":"h"},"id":"c3","type":"function"}]},)"
              R"({"content":"one","role":"tool","tool_call_id":"c1"},)"
              R"({"content":"two","role":"tool","tool_call_id":"c2"},)"
              R"({"content":"{\"error\":\"skipped\"}","role":"tool","tool_call_id":"c3"}])");
}

TEST(Messages, WritesToolOutputsAsText) {
    using core::session::Content;
    using core::session::ToolOutcome;
    // The parts are joined by line breaks. JSON objects are written compactly with sorted keys, a
    // JSON string goes out without its quotes, and a file is replaced by a note with its type and
    // size.
    EXPECT_EQ(openrouter::tool_output(ToolOutcome::Output{
                  {Content::Text{"line"}, Content::Json{{{"b", 2}, {"a", 1}}},
                   Content::Json{"plain"}, File{"image/png", std::vector<std::uint8_t>(2048)}}}),
              "line\n{\"a\":1,\"b\":2}\nplain\n[image/png file of 2048 bytes, which the OpenRouter "
              "API does not accept in tool results]");
    // A failure is wrapped in a JSON object, so quotes in its message have to be escaped.
    EXPECT_EQ(openrouter::tool_output(ToolOutcome::Failure{"it \"failed\""}),
              R"({"error":"it \"failed\""})");
    EXPECT_EQ(openrouter::tool_output(ToolOutcome::Output{{}}), "");
}

TEST(Messages, ContinuesAnAnswerCutByTheOutputLimit) {
    core::provider::ModelProviderError limit = core::provider::ModelProviderError::Response{
        "OpenRouter response reached the output token limit"};
    // An answer cut by the limit carries both this stop reason and the error, just as Completion
    // reports them.
    auto max_tokens = core::session::StopReason::of(core::session::StopReason::Kind::MaxTokens);
    // Only the text survives: "part ", "" and "one" join to "part one", while the thinking and the
    // call, which may be incomplete, are dropped. The open invocation at the end adds no message.
    EXPECT_EQ(
        converted({prompt("q"), invocation(), thinking("t"), text("part "), text(""),
                   call("c1", "f"), text("one"), completed(limit, max_tokens), invocation()}),
        R"([{"content":"q","role":"user"},{"content":"part one","role":"assistant"},{"content":"Continue from where you stopped.","role":"user"}])");
    // Any other failure sends nothing of the answer back.
    core::provider::ModelProviderError status =
        core::provider::ModelProviderError::Api{500, "OpenRouter API returned 500"};
    EXPECT_EQ(converted({prompt("q"), invocation(), text("lost"), completed(status), invocation()}),
              R"([{"content":"q","role":"user"}])");
    // Cut off before any text, the answer leaves nothing to continue, so the request to continue
    // is left out too.
    EXPECT_EQ(converted({prompt("q"), invocation(), completed(limit, max_tokens), invocation()}),
              R"([{"content":"q","role":"user"}])");
}

// Events before the compaction are dropped, and its summary takes their place as a user message.
// The prompt "old" therefore no longer appears.
TEST(Messages, StartsAtTheLastCompaction) {
    EXPECT_EQ(
        converted({prompt("old"),
                   Event::Compaction{"openrouter", "m", "default", "what happened", {}},
                   prompt("new")}),
        R"([{"content":"This conversation was compacted. A summary of the conversation so far:\n\nwhat happened","role":"user"},{"content":"new","role":"user"}])");
    // Responses outside an invocation are not replayed.
    EXPECT_EQ(converted({text("orphan"), completed(), prompt("q")}),
              R"([{"content":"q","role":"user"}])");
}

}  // namespace
