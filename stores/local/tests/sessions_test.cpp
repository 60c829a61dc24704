/*
 * Exercises stored sessions from creation through appending, loading, listing and removal, on a
 * migrated database in a temporary folder. An append gives an event the next position in its
 * session, and those positions are what rollbacks, listings and error messages refer to. Loading
 * is strict and fails on an unreadable event, whereas `read` followed by `decode_readable` keeps
 * what it can and names the rest. Many tests damage rows with plain SQL behind the store's back to
 * tell the two apart. Listing follows tokens made of the last item's time and identifier.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>

#include "stores/local/event.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/sessions.hpp"
#include "stores/local/tests/support.hpp"
#include "stores/local/time.hpp"

namespace {

using core::session::Event;
using core::store::Order;
using core::store::SessionQuery;
using local::testing::sqlite3;
using local::testing::TempDir;
using ::testing::StartsWith;
namespace sessions = local::sessions;

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(std::move(*local::sqlite::Connection::open(path_.string())));
        // SQLite leaves foreign keys off unless a connection turns them on, and removing a session
        // relies on them to take its events along.
        ASSERT_TRUE(db_->run("PRAGMA foreign_keys = 1"));
        ASSERT_TRUE(local::schema::migrate(*db_, *local::seal::Sealer::ephemeral()));
    }
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }

    // `count` sessions "s000"… with created_at = position / 3, so that times repeat.
    void plant(int count) {
        // Counts i from 0 to count - 1. The division drops the remainder, so s0000 to s0002 share
        // time 0 and s0003 to s0005 share time 1.
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
            std::to_string(count) +
            ") INSERT INTO sessions (id, created_at) SELECT printf('s%04d', i), i / 3 FROM n;");
    }

    // Follows the tokens until a page has none, collecting identifiers and page sizes. The query
    // is taken by value because its token changes from page to page.
    std::vector<std::string> all_pages(SessionQuery query, std::vector<std::size_t>& sizes) {
        std::vector<std::string> ids;
        while (true) {
            auto page = sessions::list(*db_, query);
            EXPECT_TRUE(page) << page.error().text();
            // Without a page there is no token to go on with, so a failed listing ends the loop.
            if (!page) break;
            sizes.push_back(page->items.size());
            for (auto& info : page->items)
                ids.push_back(info.id);
            if (!page->next) break;
            // A token holds the stored time and the identifier of the page's last item, such as
            // `0:s0001`, and the next page starts after that item.
            EXPECT_EQ(*page->next,
                      fmt::format("{}:{}", local::time::encode(page->items.back().created),
                                  page->items.back().id));
            query.page = page->next;
        }
        return ids;
    }

    std::string list_error(SessionQuery query) {
        auto page = sessions::list(*db_, query);
        return page ? "listed" : page.error().text();
    }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "korvel.db";
    std::optional<local::sqlite::Connection> db_;
};

TEST_F(Sessions, ListsPageByPageInBothDirections) {
    plant(250);
    for (auto order : {Order::NewestFirst, Order::OldestFirst}) {
        std::vector<std::size_t> sizes;
        // Oldest first, page one ends at s0099, whose time 33 is shared by s0100 and s0101. A
        // token with the time alone would repeat or skip some of them, so this page border tests
        // the identifier part.
        auto ids = all_pages({.limit = 100, .order = order}, sizes);
        EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
        ASSERT_EQ(ids.size(), 250u);
        std::vector<std::string> expected;
        for (int i = 0; i < 250; ++i)
            expected.push_back(fmt::format("s{:04}", i));
        // A plain reversal is right because ties turn round with the order as well: newest first
        // also means the highest identifier first.
        if (order == Order::NewestFirst) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << "ties by identifier, nothing repeated or skipped";
    }
    std::vector<std::size_t> sizes;
    all_pages({.limit = 125}, sizes);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{125, 125})) << "a full last page has no token";
}

TEST_F(Sessions, PagesHoldAtMostAThousand) {
    // One more than the limit that applies whatever the query asks for. Newest first, the page
    // runs from s1000 down to s0001, so its token is `0:s0001` and s0000 is left for the next
    // page.
    plant(1001);
    auto page = sessions::list(*db_, {.limit = 5000});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.size(), 1000u);
    EXPECT_EQ(page->next, "0:s0001");
    // With a limit of 0 the token is not even looked at, which is why this invalid one raises no
    // error.
    auto empty = sessions::list(*db_, {.page = "not a token", .limit = 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->next);
}

TEST_F(Sessions, PageTokens) {
    // These lack the colon, lack digits, have two signs, spaces or a stray letter, or lie one step
    // outside the signed 64-bit range at either end.
    for (std::string bad : {"abc", ":x", "+:x", "-:x", "--5:x", " 5:x", "5 :x", "1x:y",
                            "9223372036854775808:x", "-9223372036854775809:x", ""}) {
        EXPECT_FALSE(sessions::parse_token(bad)) << bad;
        EXPECT_EQ(list_error({.page = bad, .limit = 1}), "invalid page token `" + bad + "`");
    }
    // The number may carry a sign and the identifier may be empty.
    auto negative = sessions::parse_token("-5:");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->created_at, -5);
    EXPECT_EQ(negative->id, "");
    // The first colon ends the number, so later ones belong to the identifier.
    auto colons = sessions::parse_token("+7:a:b");
    ASSERT_TRUE(colons);
    EXPECT_EQ(colons->created_at, 7);
    EXPECT_EQ(colons->id, "a:b");
    EXPECT_EQ(sessions::parse_token("-9223372036854775808:x")->created_at, INT64_MIN);
}

TEST_F(Sessions, Filters) {
    // Times are stored in nanoseconds and may be negative: -2000000000 is two seconds before the
    // epoch.
    sql(R"(INSERT INTO sessions (id, created_at, directory) VALUES
  ('abc1', -2000000000, '/w'), ('abd2', 5, '/w'), ('xyz3', 10, NULL), ('ab', 15, '/v');)");
    auto ids = [&](SessionQuery query) {
        query.limit = 10;
        auto page = sessions::list(*db_, query);
        std::string joined;
        for (auto& info : page->items)
            joined += info.id + " ";
        return joined;
    };
    using local::time::decode;
    EXPECT_EQ(ids({.id_prefix = ""}), "ab xyz3 abd2 abc1 ");
    // The prefix match minds case, so "AB" finds nothing. An empty prefix matches every session
    // here.
    EXPECT_EQ(ids({.id_prefix = "ab"}), "ab abd2 abc1 ");
    EXPECT_EQ(ids({.id_prefix = "AB"}), "");
    EXPECT_EQ(ids({.directory = "/w"}), "abd2 abc1 ");
    // The lower bound is included and the upper one is not: the session at 5 is listed and the one
    // at 15 is left out.
    EXPECT_EQ(ids({.created_after = decode(5), .created_before = decode(15)}), "xyz3 abd2 ");
    EXPECT_EQ(ids({.created_before = decode(0), .order = Order::OldestFirst}), "abc1 ");
    auto page = sessions::list(*db_, {.id_prefix = "abc", .limit = 1});
    EXPECT_EQ(page->items[0].created, core::Time{} - std::chrono::seconds(2));
    EXPECT_EQ(page->items[0].directory, std::filesystem::path("/w"));
    EXPECT_FALSE(page->items[0].title);
    // Resumes after abc1 with the order turned round. Its time and identifier are enough to find
    // the place, negative time included.
    EXPECT_EQ(ids({.page = "-2000000000:abc1", .order = Order::OldestFirst}), "abd2 xyz3 ab ");
}

TEST_F(Sessions, AppendsInOrderAndKeepsTitleAndDirectory) {
    auto created = sessions::create(*db_);
    ASSERT_TRUE(created);
    const auto& id = created->id;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(created->events.empty());

    auto t = [](int s) { return core::Time{} + std::chrono::seconds(s); };
    ASSERT_TRUE(sessions::append(*db_, id, t(1), Event::ToolStart{"call"}));
    ASSERT_TRUE(sessions::append(*db_, id, t(2), Event::Title{"First title", {}}));
    ASSERT_TRUE(sessions::append(
        *db_, id, t(3), Event::WorkspaceChanged{{"/work/space", std::filesystem::path("/home")}}));
    ASSERT_TRUE(sessions::append(*db_, id, t(4), Event::Interrupt{}));
    // Positions start at 0 and have no gaps, and times are in nanoseconds, so t(1) is stored as
    // 1000000000.
    EXPECT_EQ(sql("SELECT position, time FROM events ORDER BY position;"),
              "0|1000000000\n1|2000000000\n2|3000000000\n3|4000000000");
    // The title and the directory are also kept in the session's own row, and a later event of
    // another kind leaves them as they are.
    EXPECT_EQ(sql("SELECT title, directory FROM sessions;"), "First title|/work/space");

    auto loaded = sessions::load(*db_, id);
    ASSERT_TRUE(loaded && *loaded) << loaded.error().text();
    EXPECT_EQ((*loaded)->id, id);
    // Compared in the stored form, which may be coarser than the clock that gave the creation
    // time.
    EXPECT_EQ(local::time::encode((*loaded)->created), local::time::encode(created->created));
    ASSERT_EQ((*loaded)->events.size(), 4u);
    EXPECT_EQ((*loaded)->events[3].first, t(4));
    EXPECT_EQ(std::get<Event::ToolStart>((*loaded)->events[0].second.kind).id, "call");

    // Appending to an unknown session is an error and writes nothing, while loading one succeeds
    // with an empty result.
    auto missing = sessions::append(*db_, "nope", t(5), Event::Interrupt{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "there is no session nope");
    EXPECT_EQ(sql("SELECT count(*) FROM events;"), "4");
    EXPECT_FALSE(*sessions::load(*db_, "nope"));
    auto upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_FALSE(*sessions::load(*db_, upper));
}

TEST_F(Sessions, AnUnreadableEventFailsTheLoad) {
    auto id = sessions::create(*db_)->id;
    ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, Event::Interrupt{}));
    ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, Event::Interrupt{}));
    sql("UPDATE events SET event = '{\"type\":\"nonsense\"}' WHERE position = 1;");
    auto loaded = sessions::load(*db_, id);
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().text(),
                StartsWith("invalid event 1 of session " + id + ": unknown variant `nonsense`"));
    // The failed load must not leave a transaction open, or it would hold on to its view of the
    // database and get in the way of the next BEGIN.
    EXPECT_FALSE(db_->in_transaction());
}

// A damaged event leaves only itself out, and after a damaged prompt the rest of its turn; the
// events kept know their store positions, and a rollback kept counts the events kept.
TEST_F(Sessions, AReadableLoadLeavesDamagedEventsOut) {
    auto id = sessions::create(*db_)->id;
    auto prompt = [](std::string text) {
        return Event::Prompt{"p", {}, std::nullopt, std::move(text), {}};
    };
    const std::vector<Event> events = {
        prompt("P0"),
        Event::Invocation{"p", "m", "v"},
        Event::Interrupt{},
        Event::Completion{},  // 3
        prompt("P1"),         // 4, cut short below: it still says it was a prompt
        Event::Invocation{"p", "m", "v"},
        Event::Interrupt{},
        Event::Completion{},
        prompt("P2"),        // 8
        Event::Interrupt{},  // 9, damaged below
        Event::Rollback{8},
    };
    for (const auto& event : events)
        ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, event));
    // The first 20 characters of row 4 still include `"type":"prompt"`, so the row is known as a
    // prompt and the rest of its turn, 5 to 7, goes with it. Row 9 tells nothing and follows a
    // readable prompt, so it alone is dropped.
    sql("UPDATE events SET event = substr(event, 1, 20) WHERE position = 4; UPDATE events SET "
        "event = 'not json' WHERE position = 9;");

    auto stored = sessions::read(*db_, id);
    ASSERT_TRUE(stored && *stored);
    auto readable = sessions::decode_readable(std::move(**stored));
    using Positions = std::vector<std::optional<std::size_t>>;
    EXPECT_EQ(readable.session.positions, (Positions{0, 1, 2, 3, 8, 10}));
    // Events 5 to 7 are left out without being listed here; the two damaged rows themselves are
    // what is named.
    ASSERT_EQ(readable.session.unreadable.size(), 2u);
    EXPECT_EQ(readable.session.unreadable[0].position, 4u);
    EXPECT_EQ(readable.session.unreadable[1].position, 9u);
    EXPECT_THAT(readable.session.unreadable[0].reason, StartsWith("EOF"));
    EXPECT_THAT(readable.session.unreadable[1].reason, StartsWith("expected"));
    ASSERT_EQ(readable.session.events.size(), 6u);
    EXPECT_EQ(std::get<Event::Prompt>(readable.session.events[4].second.kind).text, "P2");
    // The rollback was stored with position 8. Four events are kept before that one, so in the
    // decoded session it points to index 4.
    EXPECT_EQ(std::get<Event::Rollback>(readable.session.events[5].second.kind).to, 4u);
}

// What a damaged row leaves out is decided by the row and the events before it: events stored
// after it (a turn continued without a prompt) are kept, and keep what was kept before them.
TEST_F(Sessions, ADamagedRowsVerdictDoesNotChangeWithTheEventsAfterIt) {
    struct Case {
        std::string name;
        std::vector<Event> before;  // the rows before the damaged one
        Event damaged;
        std::string damage;  // SQL expression of the damaged row's new text
        std::size_t kept;    // of the continued turn's three events
    };
    auto prompt = Event::Prompt{"p", {}, std::nullopt, "P0", {}};
    const std::vector<Event> turn = {prompt, Event::Invocation{"p", "m", "v"}, Event::Completion{}};
    // The last number says how much of a turn stored after the damage survives. A cut prompt after
    // a finished turn takes the continuation with it, as does an unreadable row with nothing
    // before it. Inside a running turn the cut prompt costs only itself.
    const std::vector<Case> cases = {
        {"a title after a finished turn", turn, Event::Title{"t", {}}, "'not json'", 3},
        {"a row of a kind not known here", turn, Event::Title{"t", {}},
         "'{\"type\":\"later_kind\"}'", 3},
        {"a title whose event is a blob", turn, Event::Title{"t", {}}, "CAST(event AS BLOB)", 3},
        {"a prompt cut short", turn, prompt, "substr(event, 1, 20)", 0},
        {"a prompt cut short in a running turn",
         {prompt, Event::Invocation{"p", "m", "v"}},
         prompt,
         "substr(event, 1, 20)",
         3},
        {"a first row that tells nothing", {}, prompt, "'not json'", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = sessions::create(*db_)->id;
        for (const auto& event : c.before)
            ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, event));
        // The append returns the position it used, which the UPDATE needs to hit this row and no
        // other.
        auto at = *sessions::append(*db_, id, core::Time{}, c.damaged);
        sql(fmt::format("UPDATE events SET event = {} WHERE session = '{}' AND position = {};",
                        c.damage, id, at));
        auto load = [&] {
            auto stored = sessions::read(*db_, id);
            EXPECT_TRUE(stored && *stored) << (stored ? "" : stored.error().text());
            if (!stored || !*stored) return core::session::Session{};
            return sessions::decode_readable(std::move(**stored)).session;
        };
        auto first = load();
        ASSERT_EQ(first.unreadable.size(), 1u);
        EXPECT_EQ(first.unreadable[0].position, at);
        // Continues the session without a new prompt, so what happens to these three depends on
        // the damaged row and what came before it.
        for (const auto& event : {Event{Event::Invocation{"p", "m", "v"}},
                                  Event{Event::Interrupt{}}, Event{Event::Completion{}}})
            ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, event));
        auto again = load();
        // With a title damaged at position 3, three events were kept and three more join them,
        // making 6. With the prompt cut short there, the count stays at 3.
        ASSERT_EQ(again.events.size(), first.events.size() + c.kept);
        EXPECT_EQ(std::vector(again.positions.begin(),
                              again.positions.begin() + static_cast<long>(first.events.size())),
                  first.positions);
    }
}

// A long session keeps its events' order and times, and the failure reported is the first in
// the session.
TEST_F(Sessions, ALongSessionLoadsInOrderAndReportsItsFirstUnreadableEvent) {
    auto t = [](int s) { return core::Time{} + std::chrono::seconds(s); };
    auto id = sessions::create(*db_)->id;
    constexpr int count = 3000;
    // Without the transaction SQLite would commit each of the 3000 inserts by itself, which is far
    // slower.
    ASSERT_TRUE(db_->run("BEGIN"));
    for (int i = 0; i < count; ++i) {
        auto text = local::event::encode(Event{Event::Title{"title " + std::to_string(i), {}}});
        ASSERT_TRUE(
            db_->run("INSERT INTO events (session, position, time, event) VALUES (?1, "
                     "?2, ?3, ?4)",
                     {id, std::int64_t{i}, local::time::encode(t(i + 1)), *text}));
    }
    ASSERT_TRUE(db_->run("COMMIT"));
    auto loaded = sessions::load(*db_, id);
    ASSERT_TRUE(loaded && *loaded) << loaded.error().text();
    ASSERT_EQ((*loaded)->events.size(), std::size_t{count});
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ((*loaded)->events[i].first, t(i + 1));
        ASSERT_EQ(std::get<Event::Title>((*loaded)->events[i].second.kind).title,
                  "title " + std::to_string(i));
    }

    // Goes from back to front and leaves earlier damage in place. In the last pass 10, 1700 and
    // 2900 are all unreadable, and 10 has to be the one reported.
    for (int position : {2900, 1700, 10}) {
        // No session is named in the WHERE clause because this database holds just one. The
        // doubled braces are how fmt writes a single one.
        sql(
            fmt::format("UPDATE events SET event = '{{\"type\":\"nonsense\"}}' WHERE position = "
                        "{};",
                        position));
        auto failed = sessions::load(*db_, id);
        ASSERT_FALSE(failed);
        EXPECT_THAT(failed.error().text(),
                    StartsWith(fmt::format("invalid event {} of session {}: unknown variant",
                                           position, id)));
    }
}

// The provider and variant are fixed, so tests that compare the listed model need to vary just its
// name.
Event prompt(const std::string& text, const std::string& model = "m") {
    Event::Prompt prompt;
    prompt.provider = "anthropic";
    prompt.model.name = model;
    prompt.model.variant = "v";
    prompt.text = text;
    return prompt;
}

// A listing reads the two prompt events it shows through the kept positions, whatever else the
// session holds: the conversation's first prompt (after rollbacks) and the last prompt's model.
TEST_F(Sessions, ListingsShowThePromptsWithoutTheOtherEvents) {
    auto id = sessions::create(*db_)->id;
    auto add = [&](const Event& event) {
        ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, event));
    };
    // Reads the listing afresh on each call, so every check sees the events added up to then.
    auto listed = [&] {
        auto page = sessions::list(*db_, {.limit = 5});
        EXPECT_TRUE(page && page->items.size() == 1);
        auto prompts = page->items.at(0).prompts;
        EXPECT_TRUE(prompts) << prompts.error();
        return *prompts;
    };
    EXPECT_EQ(listed().first_text, std::nullopt);
    EXPECT_EQ(listed().last_model, std::nullopt);

    add(Event::Interrupt{});
    add(prompt("undone", "first"));  // position 1
    add(Event::Interrupt{});
    add(prompt("also undone", "second"));
    EXPECT_EQ(listed().first_text, "undone");
    EXPECT_EQ(listed().last_model, (core::store::PromptModel{"anthropic", "second", "v"}));
    add(Event::Rollback{2});  // after "undone": it stays
    EXPECT_EQ(listed().first_text, "undone");
    // Position 1 is itself undone by a rollback to 1, so no first prompt is left. The last model
    // stays "second", as rollbacks do not touch the last prompt.
    add(Event::Rollback{1});
    EXPECT_EQ(listed().first_text, std::nullopt);
    EXPECT_EQ(listed().last_model, (core::store::PromptModel{"anthropic", "second", "v"}));
    add(prompt("again", "third"));
    add(prompt("later", "fourth"));
    EXPECT_EQ(listed().first_text, "again");
    EXPECT_EQ(listed().last_model, (core::store::PromptModel{"anthropic", "fourth", "v"}));

    // Other events are not read; an unreadable prompt event makes the row's prompts unreadable.
    sql("UPDATE events SET event = 'not json' WHERE position = 0;");
    EXPECT_EQ(listed().first_text, "again");
    // Position 7 holds "later", the last prompt. The listing itself still succeeds and the row
    // stays in it; just its prompts turn into an error.
    sql("UPDATE events SET event = 'not json' WHERE position = 7;");
    auto page = sessions::list(*db_, {.limit = 5});
    ASSERT_TRUE(page && page->items.size() == 1);
    ASSERT_FALSE(page->items[0].prompts);
    // The `n` of `not json` reads as the start of `null`, so the text fails at its second
    // character.
    EXPECT_THAT(page->items[0].prompts.error(), StartsWith("expected ident at line 1 column 2"));
}

// Three sessions, one damaged in a column that the listing reads: the other two are listed, the
// damaged one is named with the reason; loading it still gives its events, and the time of the
// first stands for a creation time that cannot be read, which the session names.
TEST_F(Sessions, ADamagedRowIsNamedAndTheOthersListed) {
    // SQLite keeps these values although the columns are declared otherwise: 'abc' and 1.5 have no
    // exact integer form, and blobs are not converted to text. The index in a reason is the
    // column's place in the query that read it, so `created_at` is 2 when listing and 0 when
    // loading.
    const struct {
        std::string damage;
        bool named_by_id;
        std::string reason;
        std::string created_unreadable;  // none when the creation time reads
    } cases[] = {
        {"created_at = 'abc'", true, "Invalid column type Text at index: 2, name: created_at",
         "Invalid column type Text at index: 0, name: created_at"},
        {"created_at = 1.5", true, "Invalid column type Real at index: 2, name: created_at",
         "Invalid column type Real at index: 0, name: created_at"},
        {"id = NULL", false, "Invalid column type Null at index: 1, name: id", ""},
        {"id = x'07'", false, "Invalid column type Blob at index: 1, name: id", ""},
        {"title = x'01'", true, "Invalid column type Blob at index: 3, name: title", ""},
        {"directory = x'05'", true, "Invalid column type Blob at index: 4, name: directory", ""},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM events; DELETE FROM sessions;");
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back(sessions::create(*db_)->id);
            ASSERT_TRUE(sessions::append(*db_, ids.back(), core::Time{} + std::chrono::seconds(7),
                                         prompt("p")));
        }
        // Taken before the damage, since the identifier may be overwritten and the row is then
        // named by its rowid.
        auto rowid = sql("SELECT rowid FROM sessions WHERE id = '" + ids[1] + "';");
        sql("UPDATE sessions SET " + c.damage + " WHERE id = '" + ids[1] + "';");
        for (auto order : {Order::NewestFirst, Order::OldestFirst}) {
            auto page = sessions::list(*db_, {.limit = 10, .order = order});
            ASSERT_TRUE(page) << c.damage << ": " << page.error().text();
            std::vector<std::string> listed;
            for (const auto& info : page->items)
                listed.push_back(info.id);
            // Both sides are sorted because this test is about which sessions are listed, not
            // about their order.
            std::sort(listed.begin(), listed.end());
            auto others = std::vector<std::string>{ids[0], ids[2]};
            std::sort(others.begin(), others.end());
            EXPECT_EQ(listed, others) << c.damage;
            ASSERT_EQ(page->unreadable.size(), 1u) << c.damage;
            const auto& row = page->unreadable[0];
            EXPECT_EQ(row.reason, c.reason);
            if (c.named_by_id) {
                EXPECT_EQ(row.id, ids[1]);
                EXPECT_EQ(row.name, ids[1]);
            } else {
                EXPECT_EQ(row.id, std::nullopt);
                EXPECT_EQ(row.name, "row " + rowid);
            }
        }
        // A session whose identifier was damaged can no longer be asked for by it, so those cases
        // end with the listing.
        if (c.named_by_id) {
            auto loaded = sessions::load(*db_, ids[1]);
            ASSERT_TRUE(loaded && *loaded) << c.damage << ": " << loaded.error().text();
            EXPECT_EQ((*loaded)->events.size(), 1u);
            EXPECT_EQ((*loaded)->created_unreadable.value_or(""), c.created_unreadable);
            if ((*loaded)->created_unreadable) {
                // Seven seconds is the time of the session's one event, which stands in for the
                // unreadable creation time.
                EXPECT_EQ((*loaded)->created, core::Time{} + std::chrono::seconds(7));
            }
        }
    }
}

TEST_F(Sessions, RemovingTakesTheEvents) {
    auto id = sessions::create(*db_)->id;
    ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, Event::Interrupt{}));
    EXPECT_EQ(sessions::remove(*db_, id), true);
    EXPECT_EQ(sessions::remove(*db_, id), false);
    EXPECT_EQ(sql("SELECT count(*) FROM events;"), "0");
}

}  // namespace
