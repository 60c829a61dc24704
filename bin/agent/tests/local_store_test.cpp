/*
 * Runs recording and whole turns against a real local store, then loads the session again to see
 * what arrived there. The store is installed with UseStore, because record, save and run take no
 * store argument. A session has to be saved before its ID can be used for loading; later events
 * reach the store as they are recorded. Two tests damage a row with SQL behind the store's back,
 * so that the positions in a loaded session and in the table drift apart, and check that a
 * rollback is translated between them.
 */
#include <gtest/gtest.h>

#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "stores/local/local.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using namespace agent_test;

TEST(LocalStore, ATurnIsStoredEventByEvent) {
    auto opened = local::Local::memory();
    ASSERT_TRUE(opened) << opened.error().message;
    auto store = std::make_shared<local::Local>(std::move(*opened));
    UseStore use(store);

    core::session::Session draft;
    korvel::agent::record(draft, korvel::agent::prompt("fake", {"m", "v"}, std::nullopt, "go", {}));
    // This gives the draft its place in the store. No save follows the run below, so whatever
    // load_session finds beyond the prompt was stored while the turn went on.
    ASSERT_TRUE(korvel::agent::save(draft));
    ASSERT_FALSE(draft.id.empty());

    Trace trace;
    TraceObserver observer(trace);
    auto tool = std::make_shared<FakeTool>("t", trace);
    ScriptedProvider provider({{invocation(), call("1", "t"), arguments("1", "{}"), done()},
                               {invocation(), text("done"), done()}});
    auto result = korvel::agent::run(provider, {"m", "v"}, draft, std::nullopt, {tool}, observer);
    ASSERT_TRUE(result) << result.error().message();
    // A store that refuses an event leads to a notice, so an empty list shows that nothing had to
    // wait.
    EXPECT_TRUE(observer.notices.empty());

    auto loaded = store->load_session(draft.id);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(*loaded);
    // Comparing kinds checks number and order of the events; the final response then checks that
    // text came through as well.
    EXPECT_EQ(kinds(**loaded), kinds(draft));
    EXPECT_EQ(korvel::agent::final_response(**loaded), "done");
}

// A session loaded without its damaged event rolls back to the store's position of the event
// it means, not to its own count of the events.
TEST(LocalStore, ARollbackAfterADamagedEventReachesTheStoredPositionItMeans) {
    local::testing::TempDir dir;
    // A file and not a database in memory, since the sqlite3 helper has to open the same data by
    // its path.
    auto path = dir.path() / "korvel.db";
    auto opened = local::Local::open(path);
    ASSERT_TRUE(opened) << opened.error().message;
    auto store = std::make_shared<local::Local>(std::move(*opened));
    UseStore use(store);

    core::session::Session draft;
    korvel::agent::record(draft, korvel::agent::prompt("fake", {"m", "v"}, std::nullopt, "go", {}));
    for (auto title : {"a", "b", "c"})
        korvel::agent::record(draft, core::session::Event::Title{title, std::nullopt});
    ASSERT_TRUE(korvel::agent::save(draft));
    // The prompt is at 0 and the titles "a", "b" and "c" at 1 to 3, so this spoils "a". The row
    // stays in the table and keeps its position.
    local::testing::sqlite3(path, "UPDATE events SET event = 'not json' WHERE position = 1;");

    // The readable load leaves the spoiled row out: prompt, "b" and "c" are now at 0, 1 and 2 in
    // the session.
    auto readable = store->load_readable(draft.id);
    ASSERT_TRUE(readable && *readable);
    auto session = std::move((*readable)->session);
    ASSERT_EQ(session.events.size(), 3u);
    // The title "c", held at 2 here, is stored at 3.
    EXPECT_EQ(korvel::agent::record(session, core::session::Event::Rollback{2}), std::nullopt);
    EXPECT_EQ(local::testing::sqlite3(
                  path, "SELECT json_extract(event, '$.to') FROM events WHERE position = 4;"),
              "3");
    auto again = store->load_readable(draft.id);
    ASSERT_TRUE(again && *again);
    // A rollback drops the events from its position on, so the prompt and "b" remain. Had the
    // session's own 2 been stored, "b", which the table holds at 2, would have been lost too.
    EXPECT_EQ(korvel::agent::conversation((*again)->session).size(), 2u);
}

// A damaged row after a finished turn, then the conversation continued without a prompt and
// undone: the continued answer is kept when the session loads again, and the undo is stored at
// the continued turn's position.
TEST(LocalStore, ATurnContinuedAfterADamagedRowIsKeptAndItsUndoStored) {
    // The second string of a case is an SQL literal with its quotes, pasted as it is into the
    // UPDATE. The first value is no JSON at all, the second is valid JSON whose type the loader
    // does not know.
    const std::pair<std::string, std::string> cases[] = {
        {"a damaged title", "'not json'"},
        {"a row of a kind not known here", "'{\"type\":\"later_kind\"}'"},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        local::testing::TempDir dir;
        auto path = dir.path() / "korvel.db";
        auto opened = local::Local::open(path);
        ASSERT_TRUE(opened) << opened.error().message;
        auto store = std::make_shared<local::Local>(std::move(*opened));
        UseStore use(store);

        Trace trace;
        TraceObserver observer(trace);
        core::session::Session draft;
        korvel::agent::record(draft,
                              korvel::agent::prompt("fake", {"m", "v"}, std::nullopt, "go", {}));
        ASSERT_TRUE(korvel::agent::save(draft));
        ScriptedProvider first({{invocation(), text("first"), done()}});
        ASSERT_TRUE(korvel::agent::run(first, {"m", "v"}, draft, std::nullopt, {}, observer));
        // Recorded after the finished turn, so the row to be damaged lies between the first answer
        // and the continued one.
        korvel::agent::record(draft, core::session::Event::Title{"t", std::nullopt});
        local::testing::sqlite3(path, "UPDATE events SET event = " + damage +
                                          " WHERE json_extract(event, '$.type') = 'title';");

        auto readable = store->load_readable(draft.id);
        ASSERT_TRUE(readable && *readable);
        auto session = std::move((*readable)->session);
        // The prompt and the three events of the first answer make this 4 once the damaged row is
        // left out, while the table, where that row still holds 4, stores the continued invocation
        // at 5.
        auto continued_at = session.events.size();
        ScriptedProvider next({{invocation(), text("continued"), done()}});
        // No prompt is recorded before this run, so the new answer follows the damaged row
        // directly.
        ASSERT_TRUE(korvel::agent::run(next, {"m", "v"}, session, std::nullopt, {}, observer));
        EXPECT_TRUE(observer.notices.empty());

        auto again = store->load_readable(draft.id);
        ASSERT_TRUE(again && *again);
        EXPECT_EQ(korvel::agent::final_response((*again)->session), "continued");

        EXPECT_EQ(korvel::agent::record(session, core::session::Event::Rollback{continued_at}),
                  std::nullopt);
        // The damaged row is no JSON: rows are told apart by their texts' start.
        EXPECT_EQ(local::testing::sqlite3(
                      path,
                      "SELECT json_extract(event, '$.to') = (SELECT max(position) FROM events "
                      "WHERE event LIKE '{\"type\":\"invocation\"%') FROM events WHERE event "
                      "LIKE '{\"type\":\"rollback\"%';"),
                  "1");
        auto undone = store->load_readable(draft.id);
        ASSERT_TRUE(undone && *undone);
        // The undo takes away the continued answer alone; a target stored too low would reach into
        // the first one.
        EXPECT_EQ(korvel::agent::final_response((*undone)->session), "first");
    }
}

}  // namespace
