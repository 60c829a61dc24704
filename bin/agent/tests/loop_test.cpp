/*
 * Runs whole turns of the agent loop with scripted answers and fake tools and checks the events,
 * the order of the trace and the outcomes. In a turn the loop flushes pending events, invokes the
 * model, runs the calls of the answer in their order, takes queued prompts and goes on until an
 * answer has no calls. The returned bool is true for a turn that was interrupted, while errors
 * come back as a failed result. Provider, observer and tools can write to one shared trace, which
 * is what makes their relative order testable. The tests also hold the loop to leaving no call
 * open in the conversation that is sent next.
 */
#include <gtest/gtest.h>

#include "bin/agent/budget.hpp"
#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "extensions/common/view.hpp"

namespace {

using namespace agent_test;
using core::session::Content;
using korvel::agent::Tools;

// One conversation with its surroundings. Repeated calls run further turns on the same session,
// and `model` can be changed before a run, for example to set a context window. The observer and
// the tools refer to `trace`, so it is declared first and a tool should not be advanced after its
// Turn is gone.
struct Turn {
    Trace trace;
    TraceObserver observer{trace};
    core::session::Session session;
    core::provider::ModelInfo model{"m", "v"};

    core::Result<bool> operator()(ScriptedProvider& provider, const Tools& tools,
                                  std::optional<std::string> system = std::nullopt) {
        return korvel::agent::run(provider, model, session, system, tools, observer);
    }
    std::shared_ptr<FakeTool> tool(std::string name, ToolScript script = {}) {
        return std::make_shared<FakeTool>(std::move(name), trace, std::move(script));
    }
    // The outcome recorded for the call `id`.
    const ToolOutcome* outcome(const std::string& id) const {
        // The first result with this ID wins, which matters when a later turn uses an ID again.
        // The pointer leads into the session's events, so it must not be kept while another turn
        // appends to them.
        for (const auto& [time, event] : session.events)
            if (auto* result = std::get_if<Event::ToolResult>(&event.kind))
                if (result->id == id) return &result->outcome;
        // Null means that no result was recorded for the call; tests that dereference the pointer
        // rely on one being there.
        return nullptr;
    }
};

// The calls of the session's conversation that no later result answers.
std::vector<std::string> unanswered(const core::session::Session& session) {
    std::vector<std::string> open;
    // Walks the conversation and not the raw events, so that calls taken out of it do not count as
    // open.
    for (const auto& entry : korvel::agent::conversation(session)) {
        if (const auto* response = std::get_if<Event::Response>(&entry.event->kind)) {
            if (const auto* c =
                    std::get_if<core::session::ModelResponse::ToolCall>(&response->response.kind))
                open.push_back(c->id);
        } else if (const auto* result = std::get_if<Event::ToolResult>(&entry.event->kind)) {
            // One result closes one call. If the ID "1" was called twice and answered once, one
            // "1" stays in the list, so duplicates are not hidden.
            if (auto it = std::find(open.begin(), open.end(), result->id); it != open.end())
                open.erase(it);
        }
    }
    return open;
}

// The shortest answer that ends a turn: three events, and text without a tool call.
std::vector<Event> answer(std::string words) {
    return {invocation(), text(std::move(words)), done()};
}

TEST(Loop, ToolNamesAreCheckedBeforeAnything) {
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    std::vector<Case> cases{
        {{"a", "x", "x"}, "duplicate tool name `x`"},
        {{"a", ""}, "tool name cannot be empty"},
    };
    for (const auto& c : cases) {
        Turn turn;
        Tools tools;
        for (const auto& name : c.names)
            tools.push_back(turn.tool(name));
        ScriptedProvider provider({answer("hi")});
        // Interrupt is just an event that waits with the observer here; the interruption flag is
        // not set. As it is the sole event in the session afterwards, it shows that pending events
        // are recorded even when the turn fails before its first request.
        turn.observer.pendings.push_back({{core::Time{}, Event::Interrupt{}}});
        auto result = turn(provider, tools);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_TRUE(provider.seen.empty());
        EXPECT_EQ(kinds(turn.session), std::vector<std::string>{"interrupt"})
            << "the closing flush still runs";
    }
}

TEST(Loop, AnAnswerWithoutToolCallsEndsTheTurn) {
    struct Case {
        std::vector<Event> attempt;
        std::optional<std::string> error;
    };
    // What counts is whether a text piece or a call arrived, not what the text says. Thinking
    // alone is neither, so that turn fails although its completion was in order.
    std::vector<Case> cases{
        {answer("All done."), std::nullopt},
        {answer(" \n"), std::nullopt},  // white space is still text
        {{invocation(), thinking("hmm"), done()}, "model returned no text or tool calls"},
    };
    for (const auto& c : cases) {
        Turn turn;
        ScriptedProvider provider({c.attempt});
        auto result = turn(provider, {});
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_FALSE(*result);
        }
    }
}

TEST(Loop, OneCycleInTheContractedOrder) {
    Turn turn;
    // Makes the observer log each time it is asked for pending events. Other tests leave this off,
    // and their traces have no "pending".
    turn.observer.log_pending = true;
    turn.observer.pendings.push_back({{core::Time{}, Event::Task{"bg", text("x")}}});
    // With two steps the first advance brings an update and the second the outcome, so the trace
    // passes through both branches.
    auto tool = turn.tool("t", {.steps = 2});
    // The arguments arrive in two pieces, {"a": and 1}, neither of which is valid JSON alone; they
    // can be parsed only after the answer is complete.
    ScriptedProvider provider(
        {{invocation(), call("1", "t"), arguments("1", "{\"a\":"), arguments("1", "1}"), done()},
         answer("done")},
        &turn.trace);
    auto result = turn(provider, {tool});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    // The order is the contract. Pending events are recorded before the request so that the model
    // gets them, tool_start is recorded before the tool first advances, and the queue is asked
    // after the results are in. The three recorded responses are the call and its two argument
    // pieces.
    EXPECT_EQ(turn.trace, (Trace{"pending", "recorded task",
                                 // the invocation
                                 "invoke", "recorded invocation", "tool_requested t",
                                 "recorded response", "recorded response", "recorded response",
                                 "recorded completion", "invocation_finished",
                                 // the call
                                 "pending", "invoke t", "tool_started t", "recorded tool_start",
                                 "advance t", "pending", "tool_updated", "advance t",
                                 "tool_finished t", "recorded tool_result", "pending", "queued",
                                 // the next cycle
                                 "pending", "invoke", "recorded invocation", "text done",
                                 "recorded response", "recorded completion", "invocation_finished",
                                 // the closing flush
                                 "pending"}));
    ASSERT_EQ(tool->arguments.size(), 1u);
    EXPECT_EQ(tool->arguments[0], nlohmann::json({{"a", 1}}));
}

TEST(Loop, CallsThatCannotRunGetNoToolStart) {
    Turn turn;
    auto tool = turn.tool("t");
    // Seven calls in one answer: 1 names an unknown tool, 2 has no arguments, 3 has broken JSON, 4
    // has white space alone, and 5 to 7 have valid JSON that is no object. Missing and blank
    // arguments count as an empty object, so 2 and 4 run.
    ScriptedProvider provider(
        {{invocation(), call("1", "nope"), call("2", "t"), call("3", "t"), arguments("3", "[1,"),
          call("4", "t"), arguments("4", "  \n"), call("5", "t"), arguments("5", "[1,2]"),
          call("6", "t"), arguments("6", "\"abc\""), call("7", "t"), arguments("7", "null"),
          done()},
         answer("ok")});
    auto result = turn(provider, {tool});
    ASSERT_TRUE(result) << result.error().message();

    ASSERT_TRUE(turn.outcome("1"));
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(turn.outcome("1")->kind).reason, "unknown tool `nope`");
    // The text "[1," is three characters long and ends where a value should follow, hence column
    // 3.
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(turn.outcome("3")->kind).reason,
              "the arguments are not valid JSON: EOF while parsing a value at line 1 column 3");
    for (const auto* id : {"5", "6", "7"})
        EXPECT_EQ(std::get<ToolOutcome::NotRun>(turn.outcome(id)->kind).reason,
                  "the arguments are not a JSON object")
            << id;
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::Output>(turn.outcome("2")->kind));
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::Output>(turn.outcome("4")->kind));
    // Two entries, both empty objects, show that the tool was not invoked for the calls that were
    // turned down.
    EXPECT_EQ(tool->arguments,
              (std::vector<nlohmann::json>{nlohmann::json::object(), nlohmann::json::object()}));
    std::vector<std::string> started;
    for (const auto& [time, event] : turn.session.events)
        if (auto* start = std::get_if<Event::ToolStart>(&event.kind)) started.push_back(start->id);
    EXPECT_EQ(started, (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(std::count(turn.trace.begin(), turn.trace.end(), "tool_finished nope"), 1);
    // Results are reported in the order of the calls, so the first view belongs to call 1. There
    // is no tool to draw it, so the view is the plain title of a failed call with the name the
    // model used.
    EXPECT_EQ(turn.observer.finished_views.at(0),
              extension_common::view::title(std::nullopt, extension_common::view::CallState::Failed,
                                            "nope"));
    EXPECT_EQ(std::count(turn.trace.begin(), turn.trace.end(), "tool_started nope"), 0);
}

TEST(Loop, AnInterruptionDuringTheSecondOfThreeCalls) {
    Turn turn;
    auto a = turn.tool("a");
    // The count passed to on_advance is 1 at the first advance, so the interruption comes with two
    // of the three steps still to go.
    auto b = turn.tool("b", {.steps = 3, .on_advance = [&](int n) {
                                 if (n == 1) turn.observer.interrupt = true;
                             }});
    auto c = turn.tool("c");
    ScriptedProvider provider(
        {{invocation(), call("1", "a"), call("2", "b"), call("3", "c"), done()}});
    auto result = turn(provider, {a, b, c});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);

    // Skips the streaming part, which other tests cover, and starts at the first event after the
    // answer.
    auto calls_start = std::find(turn.trace.begin(), turn.trace.end(), "invocation_finished") + 1;
    // The running call is cancelled and then advanced once more, so that it can end with an
    // outcome of its own, and its result is recorded before the interrupt. The call behind it is
    // invoked just to be cancelled: it gets a result but neither tool_started nor a recorded
    // tool_start.
    EXPECT_EQ(Trace(calls_start, turn.trace.end()), (Trace{"invoke a",
                                                           "tool_started a",
                                                           "recorded tool_start",
                                                           "advance a",
                                                           "tool_finished a",
                                                           "recorded tool_result",
                                                           "invoke b",
                                                           "tool_started b",
                                                           "recorded tool_start",
                                                           "advance b",
                                                           "tool_updated",
                                                           "cancel b",
                                                           "advance b",
                                                           "tool_finished b",
                                                           "recorded tool_result",
                                                           "interrupted",
                                                           "recorded interrupt",
                                                           "invoke c",
                                                           "cancel c",
                                                           "advance c",
                                                           "tool_finished c",
                                                           "recorded tool_result"}));
    // The five events skipped are the invocation, three calls and the completion.
    EXPECT_EQ(kinds(turn.session, 5),
              (std::vector<std::string>{"tool_start", "tool_result", "tool_start", "tool_result",
                                        "interrupt", "tool_result"}));
    // The two outcomes differ on purpose: "b" had started and may have had effects, so it is a
    // Failure, while "c" is NotRun.
    EXPECT_EQ(std::get<ToolOutcome::Failure>(turn.outcome("2")->kind).message, "cancelled");
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(turn.outcome("3")->kind).reason,
              "the user interrupted the turn before the tool ran");
    EXPECT_EQ(b->cancels, 1);
    // An interrupted turn does not send the results to the model; that is left to the next turn.
    EXPECT_EQ(provider.seen.size(), 1u);
    // A call not run shows how its cancelled task looks.
    EXPECT_EQ(turn.observer.finished_views.back(), core::Spans{core::Span::text("c after 1")});
}

TEST(Loop, AnInterruptedStreamNotRunsTheCallsItCanTellApart) {
    Turn turn;
    auto tool = turn.tool("t");
    // The calls "1" and "3" can be told apart. "2" occurs twice and another call has an empty ID,
    // so a result for them could not be matched to one call.
    ScriptedProvider provider({{invocation(), call("1", "t"), call("2", "t"), call("2", "t"),
                                call("", "t"), call("3", "nope"), text("more"), done()}});
    provider.before_item = [&](std::size_t, std::size_t item) {
        // Item 6 is the text "more". The items 0 to 5 are recorded by then, which is why the kinds
        // are read from index 6.
        if (item == 6) turn.observer.interrupt = true;
    };
    auto result = turn(provider, {tool});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_EQ(kinds(turn.session, 6),
              (std::vector<std::string>{"interrupt", "tool_result", "tool_result"}));
    EXPECT_EQ(std::get<ToolOutcome::NotRun>(turn.outcome("1")->kind).reason,
              "the user interrupted the turn before the tool ran");
    // The unknown tool makes no difference here: its call has a unique ID and is answered like any
    // other.
    EXPECT_TRUE(turn.outcome("3"));
    EXPECT_FALSE(turn.outcome("2"));
    // One cancel, for the call "1"; the call "3" has no tool that could be cancelled.
    EXPECT_EQ(tool->cancels, 1);
}

TEST(Loop, AnInterruptedFailedAttemptNotRunsNoCalls) {
    // Interrupted as the failed completion arrives, or during the retry wait.
    for (bool during_wait : {false, true}) {
        Turn turn;
        // A wait cut short both raises the flag and answers that no retry should follow, so the
        // observer is set up to do the two together.
        if (during_wait) {
            turn.observer.on_backoff = [&] { turn.observer.interrupt = true; };
            turn.observer.retry = false;
        } else {
            turn.observer.on_recorded = [&](const core::session::Session& session) {
                // Checked on recording, so the failed completion is in the session before the loop
                // can see the interruption.
                if (kind(session.events.back().second) == "completion")
                    turn.observer.interrupt = true;
            };
        }
        auto tool = turn.tool("t");
        ScriptedProvider provider({{invocation(), call("1", "t"), failed(retryable("busy"))}});
        auto result = turn(provider, {tool});
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_TRUE(*result);
        // Invocation, call and failed completion are the three events skipped. The call of a
        // failed attempt is not to be answered, so the interrupt is all that follows.
        EXPECT_EQ(kinds(turn.session, 3), std::vector<std::string>{"interrupt"});
        EXPECT_TRUE(tool->arguments.empty());
    }
}

// The interruption is noticed before the first request. This counts as an interrupted turn and not
// as an error, and the answer waiting in the script is not touched.
TEST(Loop, AnInterruptionBeforeTheCycleRecordsOnlyTheInterrupt) {
    Turn turn;
    turn.observer.interrupt = true;
    ScriptedProvider provider({answer("hi")});
    auto result = turn(provider, {});
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(kinds(turn.session), std::vector<std::string>{"interrupt"});
    EXPECT_TRUE(provider.seen.empty());
}

TEST(Loop, CallIdentifiersMustBeUniqueWithinTheTurn) {
    struct Case {
        std::vector<std::vector<Event>> attempts;
        std::string message;
    };
    // An empty ID, the same ID twice in one answer, and the same ID again in a later cycle of the
    // turn. The third case needs the IDs to be remembered across cycles.
    std::vector<Case> cases{
        {{{invocation(), call("", "t"), done()}}, "model returned a tool call without an ID"},
        {{{invocation(), call("1", "t"), call("1", "t"), done()}},
         "model returned duplicate tool call ID `1`"},
        {{{invocation(), call("1", "t"), done()}, {invocation(), call("1", "t"), done()}},
         "model returned duplicate tool call ID `1`"},
    };
    for (const auto& c : cases) {
        Turn turn;
        auto tool = turn.tool("t");
        ScriptedProvider provider(c.attempts);
        auto result = turn(provider, {tool});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        // Even after this error no call may stay open in the conversation, or the session could
        // not be continued.
        EXPECT_TRUE(unanswered(turn.session).empty()) << c.message;

        // The continuation's request holds no call without its result.
        turn.session.events.emplace_back(core::Time{}, Event::Prompt{"p", {}, {}, "next", {}});
        ScriptedProvider next({answer("ok")});
        ASSERT_TRUE(turn(next, {tool}));
        ASSERT_EQ(next.seen.size(), 1u);
        auto sent = turn.session;
        // Cuts the copy back to the events the session held when the request was made, so the
        // check covers what the model was sent and not what came afterwards. Resize asks for a
        // filler value, but none is added, as the session has grown since.
        sent.events.resize(next.seen[0].events, {core::Time{}, Event::Interrupt{}});
        EXPECT_TRUE(unanswered(sent).empty()) << c.message;
    }

    // A later turn may use an identifier again.
    Turn turn;
    auto tool = turn.tool("t");
    // Each run takes two of the four lists. Both use the ID "1" in the same session, so uniqueness
    // must be judged over the turn and not over the whole session.
    ScriptedProvider provider({{invocation(), call("1", "t"), done()},
                               answer("a"),
                               {invocation(), call("1", "t"), done()},
                               answer("b")});
    ASSERT_TRUE(turn(provider, {tool}));
    ASSERT_TRUE(turn(provider, {tool}));
}

TEST(Loop, AnInvocationErrorEndsTheTurnAndKeepsItsEvents) {
    Turn turn;
    ScriptedProvider provider({{invocation(), text("partial"),
                                failed(core::provider::ModelProviderError::Api{400, "bad"})}});
    auto result = turn(provider, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "bad");
    // The invocation, the partial text and the failed completion all stay; an error does not take
    // back what was already recorded.
    EXPECT_EQ(turn.session.events.size(), 3u);
}

TEST(Loop, AQueuedPromptIsRecordedAndChangesTheSystemPrompt) {
    Turn turn;
    // This prompt carries a system prompt of its own. It is taken up after the tool's result, so
    // the first request still has "base" alone and the second has both parts with the separator
    // between them.
    turn.observer.queue.push_back(
        korvel::agent::prompt("fake", {"m", "v"}, "be brief", "and then?", {}));
    ScriptedProvider provider({{invocation(), call("1", "t"), done()}, answer("ok")});
    auto result = turn(provider, {turn.tool("t")}, "base");
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(provider.seen.size(), 2u);
    EXPECT_EQ(provider.seen[0].system, "base");
    EXPECT_EQ(provider.seen[1].system, "base\n\n---\n\nbe brief");
    EXPECT_EQ(kinds(turn.session, 3),
              (std::vector<std::string>{"tool_start", "tool_result", "prompt", "invocation",
                                        "response", "completion"}));
}

TEST(Loop, OutcomesAreCutToTheContextBudget) {
    // Three blocks of 500 different letters, so that the result shows which part was cut out.
    std::string output = std::string(500, 'h') + std::string(500, 'm') + std::string(500, 't');
    core::session::Usage used;
    // The usage reported with the completion tells the loop how full the window is: 8,000 of
    // 10,000 are taken before the tool's output is added.
    used.input = 8'000;
    struct Case {
        std::optional<std::uint64_t> window;
        bool cut;
    };
    // A window of 0 is treated like an unknown one: there is no budget to compute, and the output
    // of 1500 characters stays whole.
    for (auto c : {Case{10'000, true}, Case{std::nullopt, false}, Case{0, false}}) {
        Turn turn;
        turn.model.context_window = c.window;
        auto tool = turn.tool("t", {.outcome = ToolOutcome::Output{{Content::Text{output}}}});
        ScriptedProvider provider({{invocation(), call("1", "t"), done(used)}, answer("ok")});
        ASSERT_TRUE(turn(provider, {tool}));
        const auto& recorded = std::get<ToolOutcome::Output>(turn.outcome("1")->kind).contents;
        const auto& text = std::get<Content::Text>(recorded.at(0).kind).text;
        if (!c.cut) {
            EXPECT_EQ(text, output);
            continue;
        }
        // The cut takes the middle: 1000 of the 1500 characters stay, half from the start and half
        // from the end, and the note between them names the 500 left out.
        EXPECT_EQ(text, std::string(500, 'h') +
                            "\n\n[500 characters of this result were left out, since it would not "
                            "fit into the context window of the model; request a smaller part of "
                            "it, such as fewer lines or the end of an output]\n\n" +
                            std::string(500, 't'));
        // The observer is shown the outcome as it was recorded.
        ASSERT_EQ(turn.observer.finished.size(), 1u);
        EXPECT_EQ(
            std::get<Content::Text>(
                std::get<ToolOutcome::Output>(turn.observer.finished[0].kind).contents[0].kind)
                .text,
            text);
    }
}

// Whatever the window, known or not, an outcome keeps at most a bound in bytes.
TEST(Loop, OutcomesAreCutInBytesWhenTheWindowIsUnknown) {
    // Exactly 1 MiB over the bound, so the note has to name 1048576 characters.
    const std::string output(korvel::agent::budget::outcome_limit + (1 << 20), 'o');
    // Unknown, zero, and 2^40, which is so large that the context budget would let the output
    // pass; the bound in bytes has to hold for the three alike.
    for (std::optional<std::uint64_t> window :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
          std::optional<std::uint64_t>{std::uint64_t{1} << 40}}) {
        Turn turn;
        turn.model.context_window = window;
        auto tool = turn.tool("t", {.outcome = ToolOutcome::Output{{Content::Text{output}}}});
        ScriptedProvider provider({{invocation(), call("1", "t"), done()}, answer("ok")});
        ASSERT_TRUE(turn(provider, {tool}));
        const auto& recorded = std::get<ToolOutcome::Output>(turn.outcome("1")->kind).contents;
        const auto& text = std::get<Content::Text>(recorded.at(0).kind).text;
        // The bound applies to the text that is kept. The note comes on top of it, and the 256
        // bytes leave room for that.
        EXPECT_LE(text.size(), korvel::agent::budget::outcome_limit + 256);
        EXPECT_NE(text.find("[1048576 characters of this result were left out"), std::string::npos);
    }
}

// The events the store refused wait for it, and the end of the turn offers them again.
TEST(Loop, AStoreFailureDuringATurnIsMadeGoodAtItsEnd) {
    auto store = std::make_shared<FailingStore>(3);
    UseStore use(store);
    Turn turn;
    // The session is created in the store beforehand, so the turn starts with an ID that it must
    // still have at the end.
    turn.session = *store->create_session();
    auto id = turn.session.id;
    ScriptedProvider provider({{invocation(), call("1", "t"), done()}, answer("ok")});
    auto result = turn(provider, {turn.tool("t")});
    ASSERT_TRUE(result) << result.error().message();
    // Three events for the first answer, two for the call and three for the second answer. The
    // notice speaks of 6 that waited, so the first two had been stored before the store refused.
    EXPECT_EQ(turn.session.events.size(), 8u);
    // Nothing is missing, doubled or out of order after the late save.
    EXPECT_EQ(kinds(store->saved(id)), kinds(turn.session));
    EXPECT_EQ(turn.session.id, id);
    EXPECT_EQ(turn.session.waiting.events, 0u);
    // One notice when saving first fails and one when it works again, although several events were
    // held back in between.
    EXPECT_EQ(turn.observer.notices,
              (std::vector<std::string>{
                  "The session is not saved: the disk is full",
                  "The session is saved again: the store took the 6 events that waited"}));
}

TEST(Loop, Reduce) {
    std::vector<std::pair<core::Time, Event>> events;
    // The pieces are mixed on purpose. The text is joined across the thinking and the calls
    // between its parts, and arguments go to the call with their ID, not to the latest one: the
    // "}" comes after call "2" but completes call "1". Arguments for the ID "9", which no call
    // has, are dropped.
    for (auto event :
         {invocation(), text("Hel"), thinking("x"), call("1", "a"), arguments("1", "{"),
          arguments("9", "lost"), text("lo"), call("2", "b"), arguments("1", "}"), done()})
        events.emplace_back(core::Time{}, event);
    auto reduced = korvel::agent::reduce(events);
    EXPECT_EQ(reduced.text, "Hello");
    ASSERT_EQ(reduced.calls.size(), 2u);
    EXPECT_EQ(reduced.calls[0].arguments, "{}");
    EXPECT_EQ(reduced.calls[1].name, "b");
    // A call without argument pieces keeps an empty string here; reading it as an empty object is
    // left to the step that runs the call.
    EXPECT_EQ(reduced.calls[1].arguments, "");
}

}  // namespace
