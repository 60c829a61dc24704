/*
 * Checks how a recorded session turns into the history that is sent to a model again. A view walks
 * the session, applies rollbacks and the last compaction, and adds made events where a tool call
 * lacks an answer; with a size given, it also shortens large items. A second step rewrites the
 * items of an interrupted response so that they can be replayed, turning unusable calls into text.
 * Small builders make the events, and helpers flatten the results into strings or positions, so
 * that a case reads as input beside expected output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "providers/common/history.hpp"

namespace {

namespace history = provider_common::history;
using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;

Event prompt(std::string text) {
    return Event::Prompt{"p", {}, std::nullopt, std::move(text), {}};
}
// `to` is a number of session events, counted from the start: positions below it survive, so 0
// drops everything before the rollback.
Event rollback(std::size_t to) {
    return Event::Rollback{to};
}
Event compaction(std::string summary) {
    return Event::Compaction{"p", "m", "v", summary, {}};
}
Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}
Event call(std::string id, std::string name) {
    return response(ModelResponse::ToolCall{std::move(id), std::move(name)});
}
// One piece of a call's arguments, tied to the call by id alone; several pieces in a row make up
// the whole JSON text.
Event arguments(std::string id, std::string piece) {
    return response(ModelResponse::ToolArguments{std::move(id), std::move(piece)});
}
Event text(std::string text) {
    return response(ModelResponse::Text{std::move(text)});
}
Event state(std::string state) {
    return response(ModelResponse::ProviderState{"anthropic", std::move(state), std::nullopt});
}

// All events get the same time, so the cases depend on order and position only.
Session session_of(std::vector<Event> events) {
    Session session;
    for (auto& event : events)
        session.events.emplace_back(core::Time{}, std::move(event));
    return session;
}

std::vector<std::size_t> positions(const Session& session) {
    std::vector<std::size_t> result;
    for (const auto& entry : history::view(session)) {
        // For sessions without unanswered calls: a made entry here means that the view added
        // something it should not.
        EXPECT_EQ(entry.made, nullptr);
        // Compares addresses, not contents. A view borrows its events, so the session must outlive
        // it.
        EXPECT_EQ(&entry.event.get(), &session.events[entry.position].second)
            << "entries refer to the session's events";
        result.push_back(entry.position);
    }
    return result;
}

using Positions = std::vector<std::size_t>;

TEST(HistoryView, RollbacksAndCompactions) {
    auto invocation = [] { return Event(Event::Invocation{"p", "m", "v"}); };
    struct Case {
        std::string name;
        std::vector<Event> events;
        Positions view;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, {}});
    // The rollback event is itself absent from the view; positions 1 to 3 go and the prompt at 4
    // follows directly on 0.
    cases.push_back({"rollback to 1",
                     {prompt("a"), invocation(), text("x"), rollback(1), prompt("b")},
                     {0, 4}});
    cases.push_back({"rollback to 0", {prompt("a"), text("x"), rollback(0), prompt("b")}, {3}});
    // A target past the end removes nothing, yet the rollback event is still left out.
    cases.push_back({"rollback beyond the end", {prompt("a"), rollback(7), prompt("b")}, {0, 2}});
    // The view starts with the compaction at 9 itself, which carries the summary; the earlier one
    // at 5 falls away with the rest.
    cases.push_back(
        {"last compaction",
         {prompt("0"), prompt("1"), prompt("2"), prompt("3"), prompt("4"), compaction("s5"),
          prompt("6"), prompt("7"), prompt("8"), compaction("s9"), prompt("10")},
         {9, 10}});
    // Rollbacks must be applied before the last compaction is looked for. The other way round, the
    // prompts 0 to 4 would be lost to a compaction that no longer exists.
    cases.push_back({"a rolled-back compaction does not count",
                     {prompt("0"), prompt("1"), prompt("2"), prompt("3"), prompt("4"),
                      compaction("s5"), rollback(5), prompt("7")},
                     {0, 1, 2, 3, 4, 7}});
    // The second rollback counts session positions, not surviving entries: 3 keeps positions 0 to
    // 2, of which 1 was already dropped. Counting survivors would wrongly keep the prompt at 3.
    cases.push_back({"nested rollbacks",
                     {prompt("0"), prompt("1"), rollback(1), prompt("3"), rollback(3), prompt("5")},
                     {0, 5}});
    for (auto& c : cases)
        EXPECT_EQ(positions(session_of(std::move(c.events))), c.view) << c.name;
}

// The view in a readable form: made entries start with "+" and end with their position.
std::vector<std::string> shown(const Session& session) {
    std::vector<std::string> out;
    for (const auto& entry : history::view(session)) {
        const Event& event = entry.event;
        std::string line;
        if (const auto* p = std::get_if<Event::Prompt>(&event.kind)) {
            line = "prompt:" + p->text;
        } else if (std::holds_alternative<Event::Invocation>(event.kind)) {
            line = "invocation";
        } else if (const auto* r = std::get_if<Event::Response>(&event.kind)) {
            // Of the response items, only calls are told apart, since they are what needs an
            // answer.
            const auto* c = std::get_if<ModelResponse::ToolCall>(&r->response.kind);
            line = c != nullptr ? "call:" + c->id : "item";
        } else if (const auto* c = std::get_if<Event::Completion>(&event.kind)) {
            line = c->error ? "failed" : "completion";
        } else if (const auto* s = std::get_if<Event::ToolStart>(&event.kind)) {
            line = "start:" + s->id;
        } else if (const auto* t = std::get_if<Event::ToolResult>(&event.kind)) {
            // A result that was not run shows its reason, which separates results made by the view
            // from recorded outputs.
            const auto* not_run = std::get_if<core::session::ToolOutcome::NotRun>(&t->outcome.kind);
            line = "result:" + t->id + (not_run != nullptr ? ":" + not_run->reason : "");
        } else if (std::holds_alternative<Event::Interrupt>(event.kind)) {
            line = "interrupt";
        } else {
            line = "other";
        }
        // A made event does not exist in the session: the entry owns it through `made`, and
        // `event` must refer to that same object. Its position is that of the session event it was
        // put in front of.
        if (entry.made != nullptr) {
            EXPECT_EQ(&entry.event.get(), entry.made.get());
            line = "+" + line + "@" + std::to_string(entry.position);
        } else {
            EXPECT_EQ(&event, &session.events[entry.position].second);
        }
        out.push_back(line);
    }
    return out;
}

TEST(HistoryView, EveryReplayedCallIsAnswered) {
    auto invocation = [] { return Event(Event::Invocation{"p", "m", "v"}); };
    auto completion = [] { return Event(Event::Completion{}); };
    auto failed = [] {
        return Event(Event::Completion{{}, {}, core::provider::ModelProviderError::Request{"no"}});
    };
    auto start = [](std::string id) { return Event(Event::ToolStart{std::move(id)}); };
    auto result = [](std::string id) {
        return Event(Event::ToolResult{std::move(id), core::session::ToolOutcome::Output{}});
    };
    // Built from the library's constant, so the cases check where the reason appears and not its
    // wording.
    const std::string ended = std::string(":") + std::string(history::ended_reason);
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::vector<std::string> view;
    };
    std::vector<Case> cases;
    // The call has started but has no result when the prompt at 5 arrives, so the made result goes
    // right before that prompt.
    cases.push_back({"ended during a call, then a prompt",
                     {prompt("a"), invocation(), call("t1", "terminal"), completion(), start("t1"),
                      prompt("next")},
                     {"prompt:a", "invocation", "call:t1", "completion", "start:t1",
                      "+result:t1" + ended + "@5", "prompt:next"}});
    // With nothing to put it in front of, the made result takes the session's size, 5, as its
    // position. Such a position must not be used to index the events.
    cases.push_back({"ended during a call, nothing after",
                     {prompt("a"), invocation(), call("t1", "terminal"), completion(), start("t1")},
                     {"prompt:a", "invocation", "call:t1", "completion", "start:t1",
                      "+result:t1" + ended + "@5"}});
    // Missing results wait until the next invocation at 8, after the real result of t1, and follow
    // the order of the calls.
    cases.push_back(
        {"only the calls without a result, in order",
         {prompt("a"), invocation(), call("t1", "x"), call("t2", "y"), call("t3", "z"),
          completion(), start("t1"), result("t1"), invocation()},
         {"prompt:a", "invocation", "call:t1", "call:t2", "call:t3", "completion", "start:t1",
          "result:t1", "+result:t2" + ended + "@8", "+result:t3" + ended + "@8", "invocation"}});
    // The made result at 4 already answers t1, so the real one at 5 would be a second answer and
    // is dropped. The next answer uses the id t1 again, and there the result at 9 belongs to the
    // new call and stays.
    cases.push_back(
        {"a later result of an answered call is left out until the next answer",
         {prompt("a"), invocation(), call("t1", "x"), completion(), prompt("b"), result("t1"),
          invocation(), call("t1", "x"), completion(), result("t1")},
         {"prompt:a", "invocation", "call:t1", "completion", "+result:t1" + ended + "@4",
          "prompt:b", "invocation", "call:t1", "completion", "result:t1"}});
    cases.push_back({"answered calls stay as they are",
                     {prompt("a"), invocation(), call("t1", "x"), completion(), start("t1"),
                      result("t1"), invocation(), completion(), prompt("b")},
                     {"prompt:a", "invocation", "call:t1", "completion", "start:t1", "result:t1",
                      "invocation", "completion", "prompt:b"}});
    // No results are made for t1 and t2: only the calls of an answer that completed without an
    // interrupt or an error need one here.
    cases.push_back({"interrupted and failed answers are not finished answers",
                     {prompt("a"), invocation(), call("t1", "x"), Event::Interrupt{}, completion(),
                      invocation(), call("t2", "x"), failed(), prompt("b")},
                     {"prompt:a", "invocation", "call:t1", "interrupt", "completion", "invocation",
                      "call:t2", "failed", "prompt:b"}});
    // With two calls of one id, or an empty id, a result could not be matched to its call. An
    // interrupt is made in front of the completion, at 4 and 8, so the answer is treated as cut
    // short.
    cases.push_back(
        {"calls that cannot be told apart replay as interrupted",
         {prompt("a"), invocation(), call("same", "x"), call("same", "y"), completion(),
          prompt("b"), invocation(), call("", "x"), completion()},
         {"prompt:a", "invocation", "call:same", "call:same", "+interrupt@4", "completion",
          "prompt:b", "invocation", "call:", "+interrupt@8", "completion"}});
    // Results must go along with their calls; the empty id has to match as well, or both would
    // remain with nothing to answer.
    cases.push_back(
        {"the results of calls replayed as interrupted are left out, even without ids",
         {prompt("a"), invocation(), call("", "x"), call("", "y"), completion(), result(""),
          result(""), prompt("b")},
         {"prompt:a", "invocation", "call:", "call:", "+interrupt@4", "completion", "prompt:b"}});
    // The result at 4 is rolled back, so t1 is open again and gets a made result before the prompt
    // at 6. Answers are matched on what survives, not on all that was recorded.
    cases.push_back({"a rolled-back result does not answer",
                     {prompt("a"), invocation(), call("t1", "x"), completion(), result("t1"),
                      rollback(4), prompt("b")},
                     {"prompt:a", "invocation", "call:t1", "completion",
                      "+result:t1" + ended + "@6", "prompt:b"}});
    for (auto& c : cases)
        EXPECT_EQ(shown(session_of(std::move(c.events))), c.view) << c.name;
}

TEST(History, FixedTexts) {
    EXPECT_EQ(history::summary("S"),
              "This conversation was compacted. A summary of the conversation so far:\n\nS");
    // Name and id are quoted as JSON strings, so a quote or line break in them cannot break the
    // layout. The arguments are put in as they are, since they may not be valid JSON. The text
    // shows the name first although the id is the first parameter.
    EXPECT_EQ(history::interrupted::tool("id\"1", "na\"me\n\\", "{\"raw\": \"\\n\"}"),
              "\n[Interrupted tool call; not run]\nName: \"na\\\"me\\n\\\\\"\nID: \"id\\\"1\"\n"
              "Arguments: {\"raw\": \"\\n\"}\n[End of interrupted tool call]\n");
    EXPECT_EQ(history::interrupted::tool("x", "\x01\t\u00e9", ""),
              "\n[Interrupted tool call; not run]\nName: \"\\u0001\\t\u00e9\"\nID: \"x\"\n"
              "Arguments: \n[End of interrupted tool call]\n");
    EXPECT_EQ(history::interrupted::thinking("hmm"),
              "\n[Thinking from interrupted response]\nhmm\n[End of recorded thinking]\n");
}

// The replayed items in a readable form.
std::vector<std::string> items(const history::interrupted::Response& response) {
    std::vector<std::string> out;
    for (const auto& event : response.events) {
        // std::get throws for another kind of event, so a rewritten list that holds anything but
        // responses fails the test.
        const auto& replayed = std::get<Event::Response>(event.kind);
        // Replayed items must carry no token usage of their own.
        EXPECT_EQ(replayed.usage, core::session::Usage{});
        std::visit(
            [&](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, ModelResponse::Text>) {
                    out.push_back("text:" + item.text);
                } else if constexpr (std::is_same_v<T, ModelResponse::Thinking>) {
                    out.push_back("thinking:" + item.text);
                } else if constexpr (std::is_same_v<T, ModelResponse::ProviderState>) {
                    out.push_back("state:" + item.state);
                } else if constexpr (std::is_same_v<T, ModelResponse::ToolCall>) {
                    out.push_back("call:" + item.id + ":" + item.name);
                } else {
                    // Reached by tool arguments, the one kind left; a further kind would have to
                    // offer `id` and `arguments` to compile.
                    out.push_back("arguments:" + item.id + ":" + item.arguments);
                }
            },
            replayed.response.kind);
    }
    return out;
}

history::interrupted::Response rewrite(const std::vector<Event>& events) {
    // The references last only for this call, and callers pass temporary lists. The returned
    // response is read after those are gone, so it must own its items.
    std::vector<std::reference_wrapper<const Event>> refs(events.begin(), events.end());
    return history::interrupted::Response(refs);
}

using Items = std::vector<std::string>;
using Calls = std::vector<std::pair<std::string, std::string>>;
using Ids = std::set<std::string>;
// Closes a rewritten response that has something to show, as an item of its own after the replayed
// ones.
const std::string marker = "text:\n[Response interrupted by the user.]";

std::string block(std::string id, std::string name, std::string args) {
    return "text:" + history::interrupted::tool(id, name, args);
}

TEST(HistoryInterrupted, CallWithPiecesIsReplayed) {
    // The two pieces come back as a single arguments item right after the call, which can be
    // replayed because the joined text is a JSON object and both id and name are present.
    auto rewritten = rewrite({text("Let me look."), call("t1", "fs_read"),
                              arguments("t1", "{\"path\":"), arguments("t1", " \"a\"}")});
    EXPECT_EQ(items(rewritten), (Items{"text:Let me look.", "call:t1:fs_read",
                                       "arguments:t1:{\"path\": \"a\"}", marker}));
    // `calls` lists what was replayed as a call and so still needs an answer; `ids` holds every id
    // seen, replayed or not.
    EXPECT_EQ(rewritten.calls, (Calls{{"t1", "fs_read"}}));
    EXPECT_EQ(rewritten.ids, (Ids{"t1"}));
}

TEST(HistoryInterrupted, CallsThatCannotBeReplayedBecomeText) {
    // Without pieces the arguments are an empty text, which is no JSON object. The call becomes a
    // text block, leaves `calls`, and its id stays in `ids` so that its results can be dropped.
    auto no_pieces = rewrite({call("t1", "fs_read")});
    EXPECT_EQ(items(no_pieces), (Items{block("t1", "fs_read", ""), marker}));
    EXPECT_TRUE(no_pieces.calls.empty());
    EXPECT_EQ(no_pieces.ids, (Ids{"t1"}));

    // Valid JSON is not enough: the arguments must be an object.
    auto array = rewrite({call("t1", "x"), arguments("t1", "[1]")});
    EXPECT_EQ(items(array), (Items{block("t1", "x", "[1]"), marker}));
    EXPECT_TRUE(array.calls.empty());

    auto no_name = rewrite({call("t1", ""), arguments("t1", "{}")});
    EXPECT_EQ(items(no_name), (Items{block("t1", "", "{}"), marker}));

    auto no_id = rewrite({call("", "x"), arguments("", "{}")});
    EXPECT_EQ(items(no_id), (Items{block("", "x", "{}"), marker}));
    EXPECT_EQ(no_id.ids, (Ids{""})) << "so that a result without an id is left out too";
}

TEST(HistoryInterrupted, DuplicatedIdsTurnEveryCallIntoText) {
    // Pieces go to the latest call with their id, so the first t1 keeps {"n":1} and the second
    // gets {"n":2}. Both turn into text, not just the later one, while t2 is unaffected and is
    // still replayed.
    auto rewritten = rewrite({call("t1", "a"), arguments("t1", "{\"n\":1}"), call("t1", "b"),
                              arguments("t1", "{\"n\":"), arguments("t1", "2}"), call("t2", "c"),
                              arguments("t2", "{}")});
    EXPECT_EQ(items(rewritten), (Items{block("t1", "a", "{\"n\":1}"), block("t1", "b", "{\"n\":2}"),
                                       "call:t2:c", "arguments:t2:{}", marker}));
    EXPECT_EQ(rewritten.calls, (Calls{{"t2", "c"}}));
    EXPECT_EQ(rewritten.ids, (Ids{"t1", "t2"}));
}

TEST(HistoryInterrupted, StrayPiecesAndOtherItems) {
    // Pieces without a call are kept as a block with an empty name, events that are not responses
    // are skipped, and thinking and state pass through in their place.
    auto rewritten = rewrite({arguments("t9", "{\"lost\":true}"), prompt("ignored"),
                              response(ModelResponse::Thinking{"hmm"}), state("sig"),
                              call("t1", "n\"q"), arguments("t1", "{\"q\":\"\\\"\"}")});
    EXPECT_EQ(items(rewritten),
              (Items{block("t9", "", "{\"lost\":true}"), "thinking:hmm", "state:sig",
                     "call:t1:n\"q", "arguments:t1:{\"q\":\"\\\"\"}", marker}));
    // The set sorts its ids, so this says nothing about the order in which they appeared.
    EXPECT_EQ(rewritten.ids, (Ids{"t1", "t9"}));
    EXPECT_NE(items(rewritten)[0].find("Name: \"\""), std::string::npos);
}

TEST(HistoryInterrupted, NoMarkerForNothingOrOnlyState) {
    // State alone shows nothing to the reader, so there is no visible response to mark as
    // interrupted.
    auto only_state = rewrite({state("a"), state("b")});
    EXPECT_EQ(items(only_state), (Items{"state:a", "state:b"}));
    auto empty = rewrite({});
    EXPECT_TRUE(empty.events.empty());
    EXPECT_TRUE(empty.calls.empty());
    EXPECT_TRUE(empty.ids.empty());
    auto no_responses = rewrite({prompt("a"), Event::Interrupt{}});
    EXPECT_TRUE(no_responses.events.empty());
}

}  // namespace

namespace fitting {

using core::session::Content;
using core::session::ToolOutcome;

Event invocation() {
    return Event::Invocation{"anthropic", "m", "v"};
}
Event done() {
    return Event::Completion{{}, {}, std::nullopt};
}
Event result(std::string id, std::string output) {
    return Event::ToolResult{std::move(id),
                             ToolOutcome::Output{{Content::Text{std::move(output)}}}};
}

// The bytes of the view's texts, arguments, states and outcomes.
std::size_t held(const std::vector<history::Entry>& entries) {
    // Adds up plain sizes, without escaping; prompts and tool names are not counted.
    std::size_t total = 0;
    for (const auto& entry : entries) {
        const Event& event = entry.event;
        if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
            const auto& kind = response->response.kind;
            if (const auto* t = std::get_if<ModelResponse::Text>(&kind)) total += t->text.size();
            if (const auto* t = std::get_if<ModelResponse::Thinking>(&kind))
                total += t->text.size();
            if (const auto* s = std::get_if<ModelResponse::ProviderState>(&kind))
                total += s->state.size();
            if (const auto* a = std::get_if<ModelResponse::ToolArguments>(&kind))
                total += a->arguments.size();
        } else if (const auto* r = std::get_if<Event::ToolResult>(&event.kind)) {
            // std::get throws on an outcome that is not an output. The cases answer all their
            // calls, so the view makes no results of the other kind.
            for (const auto& c : std::get<ToolOutcome::Output>(r->outcome.kind).contents)
                total += std::get<Content::Text>(c.kind).text.size();
        }
    }
    return total;
}

// Every large item of a history, old or in the answer being answered, is shortened so that the
// whole fits; what is small, and the form of arguments, stays.
TEST(HistoryFit, TheLargestItemsAreShortenedUntilTheHistoryFits) {
    const std::string big(1 << 20, 'x');
    const std::string quoted(1 << 19, '"');  // escaped on the wire: twice its size
    struct Case {
        std::string name;
        std::vector<Event> events;
        bool kept = true;  // something large is kept, shortened
    };
    // Each case holds at least as many bytes as the room allows, spread differently: in a few
    // large items, in many tiny ones, or in a single one.
    std::vector<Case> cases{
        {"a long answer in pieces",
         {prompt("go"), invocation(), text(big), text(big), done(), prompt("more")}},
        {"an answer in token-sized pieces",
         [] {
             std::vector<Event> events{prompt("go"), invocation()};
             // 200,000 pieces of 10 bytes make 2,000,000, above the room of 1,048,576, though no
             // piece is large. Looking at single items only would find nothing to shorten.
             for (int i = 0; i < 200'000; ++i)
                 events.push_back(text("0123456789"));
             events.push_back(done());
             events.push_back(prompt("more"));
             return events;
         }()},
        {"escaped text",
         {prompt("go"), invocation(), text(quoted), text(quoted), done(), prompt("more")}},
        {"a signature",
         {prompt("go"), invocation(), response(ModelResponse::Thinking{"hmm"}), state(big + big),
          text("ok"), done(), prompt("more")},
         false},
        {"calls in the turn being answered",
         {prompt("go"), invocation(), call("a", "t"), arguments("a", R"({"c":")" + big + R"("})"),
          call("b", "t"), arguments("b", R"({"c":")" + big + R"("})"), done(), result("a", "ok"),
          result("b", "ok")}},
        {"a tool result",
         {prompt("go"), invocation(), call("a", "t"), arguments("a", "{}"), done(),
          result("a", big + big)}},
    };
    constexpr std::uint64_t room = 1 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session_of(c.events);
        auto whole = history::view(session);
        auto fitted = history::view(session, room);
        // Strictly below, because the room also has to cover what `held` leaves out.
        EXPECT_LT(held(fitted), room);
        if (c.kept) {
            // A lower bound of 262,144 bytes catches a view that fits by throwing the large items
            // away. The signature case is exempt, as its only large item cannot be shortened and
            // must go.
            EXPECT_GT(held(fitted), room / 4) << "no more is cut than needed";
        }
        for (const auto& entry : fitted) {
            const auto* response = std::get_if<Event::Response>(&entry.event.get().kind);
            if (response == nullptr) continue;
            const auto& kind = response->response.kind;
            EXPECT_FALSE(std::holds_alternative<ModelResponse::ProviderState>(kind))
                << "no service takes a cut signature";
            if (const auto* a = std::get_if<ModelResponse::ToolArguments>(&kind)) {
                // With exceptions off, broken JSON gives a discarded value, which is not an
                // object, so the next check fails instead of the parse throwing.
                auto parsed = nlohmann::json::parse(a->arguments, nullptr, false);
                ASSERT_TRUE(parsed.is_object()) << "arguments stay an object";
                // The tool result case has the arguments "{}", with nothing to shorten.
                if (!parsed.contains("c")) continue;
                // The cut is made within the string value and leaves a notice there; cutting the
                // raw JSON text would break the object.
                EXPECT_NE(parsed["c"].get<std::string>().find("characters of this result were "
                                                              "left out"),
                          std::string::npos);
            }
        }
        // With 64 MiB of room nothing needs shortening, so the view has as many entries as the one
        // without a limit.
        EXPECT_EQ(history::view(session, 64 << 20).size(), whole.size()) << "what fits stays";
    }
}

}  // namespace fitting
