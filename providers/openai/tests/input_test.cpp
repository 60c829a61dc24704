/*
 * Checks both directions of the OpenAI item format. input() turns a session's recorded events into
 * the list of items to send; small helpers build the events and the expected items, so tests can
 * compare whole lists, where order counts. response_item goes the other way and reads one item of
 * the model's answer. The state text of a reasoning item links the two: it is taken from an
 * answer, kept in the session and later sent back. Faults in what is to be sent are Request
 * errors, faults in what was received Response errors.
 */
#include "providers/openai/input.hpp"

#include <gtest/gtest.h>

#include "providers/common/json_text.hpp"
#include "providers/openai/item.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelProviderError;
using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::StopReason;
using core::session::ToolOutcome;
using M = core::session::ModelResponse;
using nlohmann::json;
using support::completion;
using support::invocation;
using support::prompt;
using support::response;

constexpr const char* continue_text = "Continue from where you stopped.";

// On failure the error is recorded and an empty list returned, so the test goes on to its
// comparison. Tests that want an error call openai::input directly.
std::vector<json> input_of(std::vector<Event> events) {
    auto items = openai::input(support::session_of(std::move(events)));
    EXPECT_TRUE(items) << items.error().message();
    return items ? *items : std::vector<json>{};
}

json user(std::string text) {
    return openai::message("user", "input_text", std::move(text));
}

// The content type goes with the role: what the model wrote is output_text, what it is given is
// input_text.
json assistant(std::string text) {
    return openai::message("assistant", "output_text", std::move(text));
}

// The arguments travel as JSON text in a string, not as a nested object.
json call(std::string id, std::string name, std::string arguments) {
    return {{"type", "function_call"},
            {"call_id", std::move(id)},
            {"name", std::move(name)},
            {"arguments", std::move(arguments)}};
}

json call_output(std::string id, json output) {
    return {{"type", "function_call_output"}, {"call_id", std::move(id)}, {"output", output}};
}

std::string state(std::string id, std::vector<std::string> summaries = {}) {
    return openai::reasoning_state("enc-" + id, id, summaries);
}

// The state text has no "type", so the item to send is the parsed state with that key added.
json reasoning_item(std::string id, std::vector<std::string> summaries) {
    json item = json::parse(state(std::move(id), std::move(summaries)));
    item["type"] = "reasoning";
    return item;
}

Event openai_state(std::string id, std::vector<std::string> summaries = {}) {
    return response(M::ProviderState{"openai", state(std::move(id), std::move(summaries)), {}});
}

Event tool_result(std::string id, ToolOutcome outcome) {
    return Event::ToolResult{std::move(id), std::move(outcome)};
}

// Three 'x' bytes encode to the four Base64 symbols "eHh4" without padding, the text in which the
// expected data URLs end.
File file(std::string media_type, std::size_t size = 3) {
    return {std::move(media_type), std::vector<std::uint8_t>(size, 'x')};
}

TEST(OpenAiInput, PromptsBecomeUserMessages) {
    File png = file("image/png");
    EXPECT_EQ(input_of({}), std::vector<json>{}) << "an empty session has no items";
    // An empty prompt with a file yields just the file's message. Without a file it must still
    // yield a message, or the user's turn would vanish.
    EXPECT_EQ(input_of({prompt("", {png})}),
              (std::vector<json>{
                  {{"type", "message"},
                   {"role", "user"},
                   {"content",
                    {{{"type", "input_image"}, {"image_url", "data:image/png;base64,eHh4"}}}}}}));
    EXPECT_EQ(input_of({prompt("")}), std::vector<json>{user("")});

    auto items = input_of({prompt("look", {file("image/webp"), file("application/pdf")})});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], user("look"));
    EXPECT_EQ(items[1]["content"][0]["type"], "input_image");
    EXPECT_EQ(items[2]["content"][0], json({{"type", "input_file"},
                                            {"filename", "attachment.pdf"},
                                            {"file_data", "data:application/pdf;base64,eHh4"}}));

    auto svg = openai::input(support::session_of({prompt("x", {file("image/svg+xml")})}));
    ASSERT_FALSE(svg);
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Request>(svg.error().kind));
    EXPECT_EQ(svg.error().message(), "unsupported OpenAI attachment type `image/svg+xml`");
}

TEST(OpenAiInput, ToolOutcomesBecomeFunctionOutputs) {
    File png = file("image/png");
    struct Case {
        ToolOutcome outcome;
        json output;
    };
    // Text parts alone are joined by a line break into one string; an image turns the output into
    // an array that keeps the order of the parts. JSON content becomes compact text, save that a
    // JSON string goes in without its quotes. A PDF gives way to a note with its size. Failure and
    // NotRun take the same form, an object with an "error" key.
    for (const Case& c : std::vector<Case>{
             {ToolOutcome::Output{{Content::Text{"a"}, png, Content::Text{"b"}}},
              json::array({{{"type", "input_text"}, {"text", "a"}},
                           {{"type", "input_image"}, {"image_url", "data:image/png;base64,eHh4"}},
                           {{"type", "input_text"}, {"text", "b"}}})},
             {ToolOutcome::Output{{Content::Text{"a"}, Content::Text{"b"}}}, "a\nb"},
             {ToolOutcome::Output{{png, png}},
              json::array(
                  {{{"type", "input_image"}, {"image_url", "data:image/png;base64,eHh4"}},
                   {{"type", "input_image"}, {"image_url", "data:image/png;base64,eHh4"}}})},
             {ToolOutcome::Output{{}}, ""},
             {ToolOutcome::Output{{Content::Json{"quoted"}, Content::Json{{{"b", 1}, {"a", 2}}}}},
              "quoted\n{\"a\":2,\"b\":1}"},
             {ToolOutcome::Output{{file("application/pdf", 1234)}},
              "[application/pdf file of 1234 bytes, which the OpenAI API does not accept in tool "
              "results]"},
             {ToolOutcome::Failure{"it broke"}, R"({"error":"it broke"})"},
             {ToolOutcome::NotRun{"not now"}, R"({"error":"not now"})"},
         })
        EXPECT_EQ(openai::function_output(c.outcome), c.output) << c.output.dump();

    EXPECT_EQ(input_of({tool_result("c1", ToolOutcome::Failure{"x"})}),
              std::vector<json>{call_output("c1", R"({"error":"x"})")});
}

TEST(OpenAiInput, ReplaysAnswers) {
    const std::string ended = R"({"error":"korvel ended before the tool finished"})";
    // The pieces arrive mixed. "one " and "two" join, while the thinking after them makes "three"
    // a new message. c1 gets its arguments in two parts around c2, {"pa and th":1}, matched by ID.
    // c2 has none and c3 has broken JSON, so both are sent as "{}". Arguments for an unknown ID
    // are dropped. The missing outputs follow after all the calls, in the order of the calls.
    auto items = input_of({
        prompt("go"),
        invocation(),
        response(M::Text{"one "}),
        response(M::Text{"two"}),
        response(M::Thinking{"hmm"}),
        response(M::Text{"three"}),
        response(M::ToolCall{"c1", "fs_read"}),
        response(M::ToolArguments{"c1", "{\"pa"}),
        response(M::ToolCall{"c2", "fs_read"}),
        response(M::ToolArguments{"c1", "th\":1}"}),
        response(M::ToolCall{"c3", "fs_read"}),
        response(M::ToolArguments{"c3", "{\"cut"}),
        response(M::ToolArguments{"nobody", "{}"}),
        completion(),
    });
    EXPECT_EQ(items,
              (std::vector<json>{user("go"), assistant("one two"), assistant("three"),
                                 call("c1", "fs_read", "{\"path\":1}"), call("c2", "fs_read", "{}"),
                                 call("c3", "fs_read", "{}"), call_output("c1", ended),
                                 call_output("c2", ended), call_output("c3", ended)}))
        << "calls that no result answers are answered as not run";

    // The prompt stays last, so no request to continue is added.
    EXPECT_EQ(input_of({prompt("go"), invocation(), response(M::Thinking{"only"}), completion()}),
              std::vector<json>{user("go")})
        << "thinking is replayed only through reasoning items";
}

TEST(OpenAiInput, ReplaysReasoningStatesOfThisProviderOnly) {
    // The anthropic state leaves no item. In the other one the type "other" is overwritten with
    // "reasoning", and its further keys go back unchanged.
    auto items = input_of({
        prompt("go"),
        invocation(),
        response(M::ProviderState{"anthropic", "{\"signature\":\"s\"}", {}}),
        response(M::ProviderState{"openai", R"({"id":"r","type":"other","x":[1]})", {}}),
        response(M::Text{"done"}),
        completion(),
    });
    EXPECT_EQ(items, (std::vector<json>{user("go"),
                                        {{"id", "r"}, {"type", "reasoning"}, {"x", {1}}},
                                        assistant("done"),
                                        user(continue_text)}));

    // Valid JSON is not enough: the state has to be an object, and one bad state refuses the whole
    // input.
    auto invalid = openai::input(
        support::session_of({prompt("go"), invocation(),
                             response(M::ProviderState{"openai", "[1]", {}}), completion()}));
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Request>(invalid.error().kind));
    EXPECT_EQ(invalid.error().message(),
              "invalid OpenAI reasoning state: invalid type: sequence, expected a map at line 1 "
              "column 0");
}

TEST(OpenAiInput, AsksToContinueAfterTheModelsOwnOutput) {
    // The list would end with the model's own output, so a user message is added for it to answer.
    auto reasoning_last = input_of({prompt("go"), invocation(), openai_state("r1"), completion()});
    EXPECT_EQ(reasoning_last.back(), user(continue_text));

    // A tool's result already gives the model something to answer, so nothing is added after it.
    auto result_last = input_of({prompt("go"), invocation(), response(M::ToolCall{"c", "t"}),
                                 response(M::ToolArguments{"c", "{}"}), completion(),
                                 tool_result("c", ToolOutcome::Failure{"no"})});
    EXPECT_EQ(result_last.back()["type"], "function_call_output");

    // A second invocation without a prompt between them: the continuation comes first.
    auto twice = input_of({prompt("go"), invocation(), response(M::Text{"a"}), completion(),
                           invocation(), response(M::Text{"b"}), completion()});
    EXPECT_EQ(twice, (std::vector<json>{user("go"), assistant("a"), user(continue_text),
                                        assistant("b"), user(continue_text)}));
}

TEST(OpenAiInput, KeepsCutOffTextOnlyWhenTheLimitWasReached) {
    auto error = ModelProviderError::Response{"max_output_tokens"};
    // The call is dropped with no output in its place, and the text on both sides joins: "par" +
    // "tial" is "partial". Thinking between two texts would have split them.
    auto cut = input_of({prompt("go"), invocation(), response(M::Text{"par"}),
                         response(M::ToolCall{"c", "t"}), response(M::Text{"tial"}),
                         completion(error, StopReason::of(StopReason::Kind::MaxTokens))});
    EXPECT_EQ(cut, (std::vector<json>{user("go"), assistant("partial"), user(continue_text)}));

    // After a transport error nothing of the answer is kept. The prompt is last again, so there is
    // no request to continue.
    auto failed = input_of({prompt("go"), invocation(), response(M::Text{"x"}),
                            completion(ModelProviderError::Transport{"reset"})});
    EXPECT_EQ(failed, std::vector<json>{user("go")});
}

TEST(OpenAiInput, ReplaysInterruptedAnswers) {
    // Thinking without a reasoning item is sent as marked text inside the assistant message, ahead
    // of the note on the interruption.
    std::string wrapped =
        "\n[Thinking from interrupted response]\nhmm\n[End of recorded thinking]\n";
    auto thinking = input_of({prompt("go"), invocation(), response(M::Thinking{"hmm"}),
                              Event::Interrupt{}, prompt("next")});
    EXPECT_EQ(
        thinking,
        (std::vector<json>{user("go"), assistant(wrapped + "\n[Response interrupted by the user.]"),
                           user("next")}));

    // Thinking that its reasoning item carries is not repeated as text.
    auto summarised = input_of({prompt("go"), invocation(), response(M::Thinking{" a\n\nb "}),
                                openai_state("r1", {"a", "b"}), Event::Interrupt{}});
    // The thinking equals the summaries joined by a blank line, apart from its outer blanks. No
    // prompt follows the interruption here, so the request to continue does.
    EXPECT_EQ(summarised, (std::vector<json>{user("go"), reasoning_item("r1", {"a", "b"}),
                                             assistant("\n[Response interrupted by the user.]"),
                                             user(continue_text)}));

    // The call gets a fixed output and the result recorded after the interruption is ignored;
    // using both would answer c1 twice. The output comes after the interruption note, not right
    // after the call.
    auto call_made = input_of({
        prompt("go"),
        invocation(),
        response(M::ToolCall{"c1", "fs_read"}),
        response(M::ToolArguments{"c1", "{\"path\":\"a\"}"}),
        Event::Interrupt{},
        tool_result("c1", ToolOutcome::Failure{"recorded later"}),
        prompt("next"),
    });
    EXPECT_EQ(call_made,
              (std::vector<json>{
                  user("go"), call("c1", "fs_read", "{\"path\":\"a\"}"),
                  assistant("\n[Response interrupted by the user.]"),
                  call_output(
                      "c1", R"({"error":"the user interrupted the response before the tool ran"})"),
                  user("next")}));
}

TEST(OpenAiInput, StartsFromTheLastCompaction) {
    // Events before the compaction give way to its summary, sent as a user message, so "old"
    // appears nowhere.
    auto items = input_of(
        {prompt("old"), Event::Compaction{"openai", "m", "default", "sum", {}}, prompt("new")});
    EXPECT_EQ(items, (std::vector<json>{user("This conversation was compacted. A summary of the "
                                             "conversation so far:\n\nsum"),
                                        user("new")}));
}

TEST(OpenAiResponseItem, ReadsOutputItems) {
    // Summary entries without a text, or with one that is not a string, are skipped. An empty ID
    // passes, though a missing one is refused.
    auto reasoning = openai::response_item(
        {{"type", "reasoning"},
         {"id", ""},
         {"encrypted_content", "e"},
         {"summary", {{{"text", "one"}}, {{"type", "x"}}, {{"text", 2}}, {{"text", "two"}}}}});
    ASSERT_TRUE(reasoning);
    const auto& r = std::get<openai::Item::Reasoning>(reasoning->kind);
    EXPECT_EQ(r.summaries, (std::vector<std::string>{"one", "two"}));
    // The state is rebuilt, not copied: each summary gets the type "summary_text", keys are sorted
    // and the item's own type is left out.
    EXPECT_EQ(
        r.state,
        R"({"encrypted_content":"e","id":"","summary":[{"text":"one","type":"summary_text"},{"text":"two","type":"summary_text"}]})");

    // A missing summary is read as an empty one and written into the state as [].
    auto bare =
        openai::response_item({{"type", "reasoning"}, {"id", "r"}, {"encrypted_content", "e"}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<openai::Item::Reasoning>(bare->kind).state,
              R"({"encrypted_content":"e","id":"r","summary":[]})");

    // A refusal's text joins the ordinary texts, and the flag tells that there was one. An absent
    // role is accepted, while a user role is refused in the next test.
    auto message = openai::response_item(
        {{"type", "message"},
         {"content",
          {{{"type", "output_text"}, {"text", "hi"}}, {{"type", "refusal"}, {"refusal", "no"}}}}});
    ASSERT_TRUE(message);
    const auto& m = std::get<openai::Item::Message>(message->kind);
    EXPECT_EQ(m.texts, (std::vector<std::string>{"hi", "no"}));
    EXPECT_TRUE(m.refusal);

    // An unknown item type is no error, unlike an unknown content type inside a message.
    auto other = openai::response_item({{"type", "web_search_call"}});
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::holds_alternative<openai::Item::Other>(other->kind));
}

TEST(OpenAiResponseItem, RefusesMalformedItems) {
    struct Case {
        json item;
        std::string message;
    };
    // Arguments must be a string holding valid JSON: an object counts as missing, and {"a": is 5
    // characters long, so parsing runs out at column 5.
    for (const Case& c : std::vector<Case>{
             {{{"id", "x"}}, "OpenAI response item has no type"},
             {{{"type", "reasoning"}, {"encrypted_content", "e"}},
              "OpenAI reasoning item has no ID"},
             {{{"type", "reasoning"}, {"id", "r"}},
              "OpenAI reasoning item has no encrypted content"},
             {{{"type", "function_call"}, {"name", "n"}, {"arguments", "{}"}},
              "OpenAI function call has no call ID"},
             {{{"type", "function_call"}, {"call_id", "c"}, {"arguments", "{}"}},
              "OpenAI function call has no name"},
             {{{"type", "function_call"},
               {"call_id", "c"},
               {"name", "n"},
               {"arguments", json::object()}},
              "OpenAI function call has no arguments"},
             {{{"type", "function_call"},
               {"call_id", "c"},
               {"name", "n"},
               {"arguments", "{\"a\":"}},
              "OpenAI function call has invalid arguments: EOF while parsing a value at line 1 "
              "column 5"},
             {{{"type", "message"}, {"role", "user"}, {"content", json::array()}},
              "OpenAI returned a non-assistant message"},
             {{{"type", "message"}}, "OpenAI assistant message has no content"},
             {{{"type", "message"}, {"content", {json::object()}}},
              "OpenAI message content has no type"},
             {{{"type", "message"}, {"content", {{{"type", "refusal"}}}}},
              "OpenAI refusal has no text"},
             {{{"type", "message"}, {"content", {{{"type", "output_text"}}}}},
              "OpenAI output text has no text"},
             {{{"type", "message"}, {"content", {{{"type", "output_audio"}}}}},
              "unsupported OpenAI message content `output_audio`"},
         }) {
        auto item = openai::response_item(c.item);
        ASSERT_FALSE(item) << c.item.dump();
        EXPECT_TRUE(std::holds_alternative<ModelProviderError::Response>(item.error().kind));
        EXPECT_EQ(item.error().message(), c.message);
    }
}

}  // namespace
