/*
 * Checks how stored session events turn into transcript entries. Small builders make the events
 * and the expected entries, `session_of` lines the events up in a session, and one table compares
 * the whole entry list of each sequence, so a missing, extra or misplaced entry fails as well as a
 * wrong text. A second test spells out the text of a call's header, which the table takes from
 * `transcript::call` itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/sessions/transcript.hpp"
#include "extensions/common/view.hpp"

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using extension_common::view::CallState;
using korvel::sessions::transcript::Entry;
namespace transcript = korvel::sessions::transcript;

// The other values are fixed because the entries take only the text and the files of a prompt.
// Each file adds one notice after the user entry.
Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    return Event::Prompt{"anthropic", {"m", "v"}, std::nullopt, std::move(text), std::move(files)};
}
Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}
Event answer(std::string text) {
    return response(ModelResponse::Text{std::move(text)});
}
Event thinking(std::string text) {
    return response(ModelResponse::Thinking{std::move(text)});
}
Event call(std::string id, std::string name) {
    return response(ModelResponse::ToolCall{std::move(id), std::move(name)});
}
// Several of these with one identifier act as streamed pieces: `{"pa`, `th":` and `1}` join to
// `{"path":1}`. No piece has to be valid JSON by itself.
Event arguments(std::string id, std::string text) {
    return response(ModelResponse::ToolArguments{std::move(id), std::move(text)});
}
Event result(std::string id, ToolOutcome outcome) {
    return Event::ToolResult{std::move(id), std::move(outcome)};
}
// Yields no entry of its own, but makes the calls before it unknown to later results.
Event invocation() {
    return Event::Invocation{"anthropic", "m", "v"};
}
// Wraps an event that must not be shown, though it still takes up a position in the session.
Event task(Event inner) {
    return Event::Task{"t1", core::Box<Event>(std::move(inner))};
}
// Without an error it yields no entry, so a case can place one between turns and expect nothing
// for it.
Event completion(std::optional<core::provider::ModelProviderError> error = std::nullopt) {
    return Event::Completion{{}, {}, std::move(error)};
}

// The header comes from `transcript::call`, so the table checks the name, identifier, arguments
// and state that reach it, not how a title is laid out.
Entry tool(std::string id, std::string name, std::string args, CallState state,
           std::optional<std::string> failure) {
    return Entry::Tool{{transcript::call(id, name, args, state), std::move(failure)}};
}
Entry notice(std::string text) {
    return Entry::Notice{std::move(text)};
}

// The position of an event is its index in this list, counted from 0. `Event::Rollback` refers to
// these positions, so an event inserted into a case shifts the target of a later rollback.
core::session::Session session_of(std::vector<Event> events) {
    core::session::Session session{"s1", {}, core::Time{}};
    for (auto& event : events)
        session.events.emplace_back(core::Time{}, std::move(event));
    return session;
}

// `name` states the rule under test and is printed when the case fails.
struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Entry> expected;
};

TEST(SessionTranscript, TurnsEventSequencesIntoEntries) {
    using Api = core::provider::ModelProviderError::Api;
    using Retryable = core::provider::ModelProviderError::Retryable;
    // In the rollback case that shows a divider, the events sit at 0 to 6: `Rollback{3}` at 5
    // removes the prompt and answer at 3 and 4 and keeps 0 to 2. In the next case `Rollback{10}`
    // at 2 finds nothing at or after 10, so no divider appears, yet the answers at 1 and 3 are no
    // longer neighbours and stay two entries.
    const Case cases[] = {
        {"deltas of one kind merge; another kind starts a new block",
         {prompt("hi"), answer("a"), answer("b"), answer("c"), thinking("t"), answer("d")},
         {Entry::User{"hi"}, Entry::Response{"abc"}, Entry::Thinking{"t"}, Entry::Response{"d"}}},
        {"a skipped task event breaks the position sequence",
         {answer("a"), task(answer("x")), answer("b")},
         {Entry::Response{"a"}, Entry::Response{"b"}}},
        {"a rollback that removes a turn shows a divider",
         {prompt("one"), answer("1"), completion(), prompt("two"), answer("2"), Event::Rollback{3},
          prompt("three")},
         {Entry::User{"one"}, Entry::Response{"1"}, Entry::Divider{"Rolled back the last turn"},
          Entry::User{"three"}}},
        {"a rollback that removes nothing is dropped, but its position still breaks a block",
         {prompt("one"), answer("1"), Event::Rollback{10}, answer("2")},
         {Entry::User{"one"}, Entry::Response{"1"}, Entry::Response{"2"}}},
        {"streamed arguments, a successful output, JSON pretty-printed",
         {invocation(), call("c1", "fs_read"), arguments("c1", "{\"pa"), arguments("c1", "th\":"),
          arguments("c1", "1}"),
          result("c1", ToolOutcome::Output{{core::session::Content::Json{{{"a", 1}}},
                                            core::session::Content::Text{"done"}}})},
         {tool("c1", "fs_read", "{\"path\":1}", CallState::Succeeded, std::nullopt),
          notice("Tool result: fs_read (c1)\n{\n  \"a\": 1\n}\ndone")}},
        {"failures, not run, an empty output and a call without a result",
         {call("a", "x"), call("b", "y"), call("c", "z"), call("d", "w"),
          result("a", ToolOutcome::Failure{"boom"}), result("b", ToolOutcome::NotRun{"denied"}),
          result("c", ToolOutcome::Output{{core::session::File{"image/png", {1, 2, 3}}}}),
          result("e", ToolOutcome::Output{})},
         {tool("a", "x", "", CallState::Failed, "Failed: boom"),
          tool("b", "y", "", CallState::Failed, "Not run: denied"),
          tool("c", "z", "", CallState::Succeeded, std::nullopt),
          tool("d", "w", "", CallState::Failed, "No recorded result"),
          notice("Tool result: x (a)\nFailed: boom"), notice("Tool result: y (b)\nNot run: denied"),
          notice("Tool result: z (c)\n[File: image/png (3 bytes)]"),
          notice("Tool result: Unknown tool (e)\n(empty output)")}},
        {"an invocation forgets earlier calls; arguments of an unknown call make an entry",
         {call("a", "x"), invocation(), result("a", ToolOutcome::Output{}), arguments("b", "{}")},
         {tool("a", "x", "", CallState::Failed, "No recorded result"),
          notice("Tool result: Unknown tool (a)\n(empty output)"),
          tool("b", "Unknown tool", "{}", CallState::Failed, "No recorded result")}},
        {"notices of attachments, interruptions, errors and provider state; a compaction divider",
         {prompt("p", {core::session::File{"image/png", std::vector<std::uint8_t>(5)}}),
          Event::Interrupt{},
          completion(core::provider::ModelProviderError{
              Retryable{core::Box<core::provider::ModelProviderError>(Api{529, "overloaded"}),
                        std::nullopt}}),
          completion(), response(ModelResponse::ProviderState{"p", "s", "Searched the web"}),
          response(ModelResponse::ProviderState{"p", "s", std::nullopt}),
          Event::Compaction{"p", "m", "v", "summary", {}}},
         {Entry::User{"p"}, notice("Attachment: image/png (5 bytes)"), notice("Interrupted"),
          notice("Error: overloaded"), notice("Searched the web"),
          Entry::Divider{"Compacted the conversation"}}},
        {"every text is escaped, also in a call's header",
         {prompt("a\x1b[2Jb\r"), answer("x\x1b]52;c;Zm9v\x07"), call("c\x1b", "t\r")},
         {Entry::User{"a\\u{1b}[2Jb\\r"}, Entry::Response{"x\\u{1b}]52;c;Zm9v\\u{7}"},
          Entry::Tool{{transcript::call("c\\u{1b}", "t\\r", "", CallState::Failed),
                       "No recorded result"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcript::entries(session_of(c.events)), c.expected) << c.name;
}

TEST(SessionTranscript, ACallHeaderIsTheNameIdAndArgumentsOnOneLineOfAtMost120Characters) {
    // Long enough to force a cut: the name, the identifier and the first piece take 19 characters,
    // so the header has 219 before it is shortened.
    std::string long_arguments(200, 'x');
    auto entries = transcript::entries(session_of(
        {call("c1", "fs_read"), arguments("c1", "{\"a\": "), arguments("c1", long_arguments)}));
    // Ends the test on a wrong count, as the next line reads `entries[0]`. `std::get` then throws
    // unless that entry is a tool call.
    ASSERT_EQ(entries.size(), 1u);
    const auto& view = std::get<Entry::Tool>(entries[0].kind).call.view;
    auto shown = extension_common::view::text(view);
    EXPECT_TRUE(shown.starts_with("→ fs_read (c1) {\"a\": xxx")) << shown;
    EXPECT_TRUE(shown.ends_with("x…")) << shown;
    // With empty arguments `call` formats `t (c2) ` with a space at the end, which must not show
    // in the title.
    EXPECT_EQ(extension_common::view::text(transcript::call("c2", "t", "", CallState::Failed)),
              "→ t (c2)");
}

}  // namespace
