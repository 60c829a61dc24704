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
        ASSERT_TRUE(db_->run("PRAGMA foreign_keys = 1"));
        ASSERT_TRUE(local::schema::migrate(*db_, *local::seal::Sealer::ephemeral()));
    }
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }

    // `count` sessions "s000"… with created_at = position / 3, so that times repeat.
    void plant(int count) {
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
            std::to_string(count) +
            ") INSERT INTO sessions (id, created_at) SELECT printf('s%04d', i), i / 3 FROM n;");
    }

    std::vector<std::string> all_pages(SessionQuery query, std::vector<std::size_t>& sizes) {
        std::vector<std::string> ids;
        while (true) {
            auto page = sessions::list(*db_, query);
            EXPECT_TRUE(page) << page.error().text();
            if (!page) break;
            sizes.push_back(page->items.size());
            for (auto& info : page->items)
                ids.push_back(info.id);
            if (!page->next) break;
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
        auto ids = all_pages({.limit = 100, .order = order}, sizes);
        EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
        ASSERT_EQ(ids.size(), 250u);
        std::vector<std::string> expected;
        for (int i = 0; i < 250; ++i)
            expected.push_back(fmt::format("s{:04}", i));
        if (order == Order::NewestFirst) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << "ties by identifier, nothing repeated or skipped";
    }
    std::vector<std::size_t> sizes;
    all_pages({.limit = 125}, sizes);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{125, 125})) << "a full last page has no token";
}

TEST_F(Sessions, PagesHoldAtMostAThousand) {
    plant(1001);
    auto page = sessions::list(*db_, {.limit = 5000});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.size(), 1000u);
    EXPECT_EQ(page->next, "0:s0001");
    auto empty = sessions::list(*db_, {.page = "not a token", .limit = 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->next);
}

TEST_F(Sessions, PageTokens) {
    for (std::string bad : {"abc", ":x", "+:x", "-:x", "--5:x", " 5:x", "5 :x", "1x:y",
                            "9223372036854775808:x", "-9223372036854775809:x", ""}) {
        EXPECT_FALSE(sessions::parse_token(bad)) << bad;
        EXPECT_EQ(list_error({.page = bad, .limit = 1}), "invalid page token `" + bad + "`");
    }
    auto negative = sessions::parse_token("-5:");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->created_at, -5);
    EXPECT_EQ(negative->id, "");
    auto colons = sessions::parse_token("+7:a:b");
    ASSERT_TRUE(colons);
    EXPECT_EQ(colons->created_at, 7);
    EXPECT_EQ(colons->id, "a:b");
    EXPECT_EQ(sessions::parse_token("-9223372036854775808:x")->created_at, INT64_MIN);
}

TEST_F(Sessions, Filters) {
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
    EXPECT_EQ(ids({.id_prefix = "ab"}), "ab abd2 abc1 ");
    EXPECT_EQ(ids({.id_prefix = "AB"}), "");
    EXPECT_EQ(ids({.directory = "/w"}), "abd2 abc1 ");
    EXPECT_EQ(ids({.created_after = decode(5), .created_before = decode(15)}), "xyz3 abd2 ");
    EXPECT_EQ(ids({.created_before = decode(0), .order = Order::OldestFirst}), "abc1 ");
    auto page = sessions::list(*db_, {.id_prefix = "abc", .limit = 1});
    EXPECT_EQ(page->items[0].created, core::Time{} - std::chrono::seconds(2));
    EXPECT_EQ(page->items[0].directory, std::filesystem::path("/w"));
    EXPECT_FALSE(page->items[0].title);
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
    EXPECT_EQ(sql("SELECT position, time FROM events ORDER BY position;"),
              "0|1000000000\n1|2000000000\n2|3000000000\n3|4000000000");
    EXPECT_EQ(sql("SELECT title, directory FROM sessions;"), "First title|/work/space");

    auto loaded = sessions::load(*db_, id);
    ASSERT_TRUE(loaded && *loaded) << loaded.error().text();
    EXPECT_EQ((*loaded)->id, id);
    EXPECT_EQ(local::time::encode((*loaded)->created), local::time::encode(created->created));
    ASSERT_EQ((*loaded)->events.size(), 4u);
    EXPECT_EQ((*loaded)->events[3].first, t(4));
    EXPECT_EQ(std::get<Event::ToolStart>((*loaded)->events[0].second.kind).id, "call");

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
    EXPECT_FALSE(db_->in_transaction());
}

// A long session keeps its events' order and times, and the failure reported is the first in
// the session.
TEST_F(Sessions, ALongSessionLoadsInOrderAndReportsItsFirstUnreadableEvent) {
    auto t = [](int s) { return core::Time{} + std::chrono::seconds(s); };
    auto id = sessions::create(*db_)->id;
    constexpr int count = 3000;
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

    for (int position : {2900, 1700, 10}) {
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

TEST_F(Sessions, RemovingTakesTheEvents) {
    auto id = sessions::create(*db_)->id;
    ASSERT_TRUE(sessions::append(*db_, id, core::Time{}, Event::Interrupt{}));
    EXPECT_EQ(sessions::remove(*db_, id), true);
    EXPECT_EQ(sessions::remove(*db_, id), false);
    EXPECT_EQ(sql("SELECT count(*) FROM events;"), "0");
}

}  // namespace
