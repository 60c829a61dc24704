/*
 * Checks how session events are kept in memory, written to a store and read back as a
 * conversation. Recording goes to the session first; when the store refuses, events queue up under
 * a pause that doubles, and a later success writes them in their order. A session without an id is
 * a draft that reaches the store only through a save. The later tests need no store: they build
 * drafts and check what is derived from the event list.
 */
#include <gtest/gtest.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using namespace korvel::agent;
using core::session::Session;

// Collects the text pieces in event order and skips all other kinds, so a test can compare the
// stored order with plain strings.
std::vector<std::string> texts(const Session& session) {
    std::vector<std::string> found;
    for (const auto& [time, event] : session.events)
        if (const auto* response = std::get_if<Event::Response>(&event.kind))
            if (const auto* piece =
                    std::get_if<core::session::ModelResponse::Text>(&response->response.kind))
                found.push_back(piece->text);
    return found;
}

TEST(Recording, EventsTheStoreRefusesWaitAndFollowInOrderOnceItAnswers) {
    // The store refuses its third append only: "0" and "1" get in, "2" is refused.
    auto store = std::make_shared<FailingStore>(3);
    UseStore use(store);
    auto session = *store->create_session();
    auto id = session.id;
    Trace trace;
    TraceObserver observer(trace);
    for (int i = 0; i < 5; ++i)
        append(session, observer, text(std::to_string(i)));

    EXPECT_EQ(texts(store->saved(id)), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(session.events.size(), 5u);
    EXPECT_EQ(session.id, id) << "the session stays the stored one";
    // The refused event "2" waits together with "3" and "4", which came during the pause. Sending
    // those two ahead would break the order in the store.
    EXPECT_EQ(session.waiting.events, 3u);
    EXPECT_EQ(store->appends, 3) << "the store is not asked again before the pause is over";
    EXPECT_EQ(unsaved(session),
              "3 events of session `" + id + "` could not be saved: the disk is full");
    // The notice comes before the report of the event whose append failed, and it comes once; the
    // later events that only join the queue add none.
    EXPECT_EQ(trace, (Trace{"recorded response", "recorded response",
                            "notice The session is not saved: the disk is full",
                            "recorded response", "recorded response", "recorded response"}));

    trace.clear();
    // This asks the store without regard to the pause, so the test needs no sleep.
    store_waiting(session, observer);
    EXPECT_EQ(texts(store->saved(id)), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(session.waiting.events, 0u);
    EXPECT_EQ(unsaved(session), std::nullopt);
    EXPECT_EQ(trace, (Trace{"notice The session is saved again: the store took the 3 events that "
                            "waited",
                            "recorded response"}));
    // With nothing left waiting, the next event goes straight to the store, making six.
    append(session, observer, text("5"));
    EXPECT_EQ(store->saved(id).events.size(), 6u);
}

TEST(Recording, ARefusingStoreIsAskedAgainAfterAGrowingPause) {
    // With 0 no append is refused by its number; the refusing flag decides instead, so that the
    // session can still be created first.
    auto store = std::make_shared<FailingStore>(0);
    UseStore use(store);
    auto session = *store->create_session();
    store->refusing = true;
    // Taken before the refusal, so the retry time must lie at least one full pause after it.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(record(session, text("a")), "The session is not saved: the disk is full");
    EXPECT_EQ(session.waiting.backoff, std::chrono::seconds(1));
    EXPECT_GE(session.waiting.retry, before + std::chrono::seconds(1));
    // The pause is still running, so "b" only joins the queue: no append is tried and no second
    // notice is given.
    EXPECT_EQ(record(session, text("b")), std::nullopt);
    EXPECT_EQ(store->appends, 1) << "asked again only after the pause";

    // The pause is over: asked again, refused again, told no more, and the pause doubles.
    session.waiting.retry = {};
    EXPECT_EQ(record(session, text("c")), std::nullopt);
    EXPECT_EQ(store->appends, 2);
    EXPECT_EQ(session.waiting.backoff, std::chrono::seconds(2));
    EXPECT_EQ(session.waiting.events, 3u);
    // A refused attempt made at once counts like any other: the pause doubles from 2 s to 4 s.
    EXPECT_EQ(store_waiting(session), std::nullopt) << "at once, whatever the pause";
    EXPECT_EQ(store->appends, 3);
    EXPECT_EQ(session.waiting.backoff, std::chrono::seconds(4));

    store->refusing = false;
    session.waiting.retry = {};
    // The new event "d" joins the three that wait before the store is asked, so the notice counts
    // 4 and the stored order stays a, b, c, d.
    EXPECT_EQ(record(session, text("d")),
              "The session is saved again: the store took the 4 events that waited");
    EXPECT_EQ(texts(store->saved(session.id)), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Success resets the pause, so a later refusal starts from 1 s again.
    EXPECT_EQ(session.waiting.backoff, std::chrono::milliseconds(0));
}

TEST(Recording, ADraftTouchesNoStore) {
    // The first append would be refused, so a draft that reached the store would show up as a
    // notice and a count of 1.
    auto store = std::make_shared<FailingStore>(1);
    UseStore use(store);
    Session session;
    EXPECT_EQ(record(session, text("a")), std::nullopt);
    EXPECT_EQ(store->appends, 0);
    EXPECT_EQ(unsaved(session), std::nullopt);
}

TEST(Recording, AStoreThatCannotBeOpenedKeepsTheEventsWaiting) {
    auto store = std::make_shared<FailingStore>(0);
    auto id = store->create_session()->id;
    bool opens = false;
    // The source is a function asked for the store again on a later attempt; it reads the flag by
    // reference, so setting it makes the next opening succeed.
    UseStore use(korvel::agent::StoreSource(
        [&]() -> core::store::StoreResult<std::shared_ptr<core::store::Store>> {
            if (!opens) return std::unexpected(core::store::StoreError{"cannot open the database"});
            return store;
        }));
    // Only the id is filled in: that is what makes this a stored session and not a draft, so its
    // events are owed to the store.
    Session session{id, {}, {}};
    auto notice = record(session, text("a"));
    EXPECT_EQ(notice, "The session is not saved: cannot open the database");
    EXPECT_EQ(session.id, id);
    EXPECT_EQ(session.waiting.events, 1u);
    opens = true;
    EXPECT_EQ(store_waiting(session),
              "The session is saved again: the store took the 1 event that waited");
    EXPECT_EQ(texts(store->saved(id)), std::vector<std::string>{"a"});
}

TEST(Recording, FlushAppendsPendingEventsAtTheirOwnTimes) {
    Trace trace;
    TraceObserver observer(trace);
    core::Time t1{std::chrono::seconds(1)};
    core::Time t2{std::chrono::seconds(2)};
    // The later time comes first on purpose. A flush keeps the order in which the observer hands
    // events over and does not sort by time.
    observer.pendings.push_back({{t2, Event::Interrupt{}}, {t1, text("x")}});
    Session session;
    flush(session, observer);
    ASSERT_EQ(session.events.size(), 2u);
    EXPECT_EQ(session.events[0].first, t2);
    EXPECT_EQ(session.events[1].first, t1);
    EXPECT_EQ(trace, (Trace{"recorded interrupt", "recorded response"}));
}

TEST(Recording, SaveStoresEveryEventAndTakesTheNewIdentity) {
    auto store = std::make_shared<FailingStore>(0);
    UseStore use(store);
    Session session;
    // Without an id these stay in memory; the save then creates the stored session, appends both
    // and puts the new id on this one.
    record(session, text("a"));
    record(session, text("b"));
    ASSERT_TRUE(save(session));
    EXPECT_FALSE(session.id.empty());
    auto saved = store->saved(session.id);
    EXPECT_EQ(saved.id, session.id);
    EXPECT_EQ(kinds(saved), (std::vector<std::string>{"response", "response"}));
}

TEST(Recording, AFailedSaveLeavesNoHalfSavedSession) {
    // The second append is refused, when the stored session already exists and holds "a". The save
    // must take that session away again and leave the id empty, so that the session remains a
    // draft with its events.
    auto store = std::make_shared<FailingStore>(2);
    UseStore use(store);
    Session session;
    record(session, text("a"));
    record(session, text("b"));
    auto saved = save(session);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "The session is not saved: the disk is full");
    EXPECT_TRUE(session.id.empty());
    EXPECT_EQ(store->removed.size(), 1u);
    EXPECT_FALSE(store->holds_sessions());
}

// Builds a draft by recording, so the lists below get their times and positions as in a real
// session without a store being set up.
Session events(std::vector<Event> list) {
    Session session;
    for (auto& event : list)
        record(session, std::move(event));
    return session;
}

// Positions count all events, tasks and rollbacks included. The rollback to 2, at position 4,
// drops 2 and 3, leaving 0 and 1. The rollback to 6 finds nothing from 6 on, so 5 stays, and 7
// follows: 0, 1, 5, 7.
TEST(Recording, TheConversationLeavesOutTasksAndAppliesRollbacks) {
    auto session = events({text("0"), text("1"), Event::Task{"t", text("task")}, text("3"),
                           Event::Rollback{2}, text("5"), Event::Rollback{6}, text("7")});
    std::vector<std::size_t> positions;
    for (const auto& entry : conversation(session))
        positions.push_back(entry.position);
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1, 5, 7}));
}

// The pieces of the last completed answer are joined. The result is empty when a prompt, a tool
// result or a failure comes after it, so an old answer is never taken for the current one. A
// failed attempt leaves nothing behind: "a" then a retry with "b" gives "b", not "ab". A prompt
// inside a task does not count as a new prompt.
TEST(Recording, FinalResponse) {
    struct Case {
        std::vector<Event> events;
        std::string expected;
    };
    auto prompt_event = prompt("p", {"m", "v"}, std::nullopt, "hi", {});
    std::vector<Case> cases{
        {{prompt_event, invocation(), text("Hello, "), text("world"), done()}, "Hello, world"},
        {{invocation(), text("old"), done(), Event::ToolResult{"1", ToolOutcome::NotRun{"x"}}}, ""},
        {{invocation(), text("partial"), failed(retryable("busy"))}, ""},
        {{invocation(), text("first"), done(), prompt_event}, ""},
        {{invocation(), text("a"), failed(retryable("busy")), invocation(), text("b"), done()},
         "b"},
        {{invocation(), text("kept"), done(), Event::Task{"t", prompt_event}}, "kept"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(final_response(events(cases[i].events)), cases[i].expected) << "case " << i;
}

// The last event rolls the whole conversation back, yet the provider, model and title are still
// found: unlike the conversation, these lookups ignore rollbacks.
TEST(Recording, ModelAndTitleLookAtAllEvents) {
    auto session = events({prompt("a", {"m1", "v"}, std::nullopt, "hi", {}),
                           Event::Title{"First", std::nullopt},
                           prompt("b", {"m2", "v"}, "sys", "again", {}), Event::Rollback{0}});
    auto last = model(session);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, "b");
    EXPECT_EQ(last->second.name, "m2");
    EXPECT_EQ(session_title(session), "First");
    EXPECT_EQ(model(Session{}), std::nullopt);
    EXPECT_EQ(session_title(Session{}), std::nullopt);
}

TEST(Recording, APromptKeepsWhatItIsGiven) {
    auto event =
        prompt("p", {"m", "v"}, std::nullopt, "text", {core::session::File{"image/png", {1, 2}}});
    const auto& built = std::get<Event::Prompt>(event.kind);
    EXPECT_EQ(built.provider, "p");
    EXPECT_FALSE(built.system);
    EXPECT_EQ(built.text, "text");
    ASSERT_EQ(built.attachments.size(), 1u);
    EXPECT_EQ(built.attachments[0].media_type, "image/png");
}

}  // namespace
