/*
 * Checks that a slot opens its store once, tries again after a failure and opens nothing after its
 * release, and that several threads can write through the one store. The fixture's tests each use
 * a slot of their own, since the process-wide one would open no other store once released. HOME
 * starts out unset, so a test must name a folder through the environment before a `get` can
 * succeed. The last test lists sessions by prefix on an in-memory store and needs no folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bin/store/shared.hpp"
#include "platform/env.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using core::session::Event;
using platform::env::set;

class SharedStore : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_);
        set("HOME", std::nullopt);
        set("XDG_CONFIG_HOME", std::nullopt);
        set("XDG_DATA_HOME", std::nullopt);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_ =
        fs::temp_directory_path() / ("korvel-shared-" + std::to_string(std::random_device{}()));
};

TEST_F(SharedStore, OpensOnceAndRetriesAfterAFailure) {
    korvel::store::Shared slot;
    auto failed = slot.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot locate the database because HOME is not set");

    set("HOME", root_.string());
    auto store = slot.get();
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(fs::exists(root_ / ".local/share/korvel/korvel.db"));
    // `->get()` goes through the expected to the shared pointer's raw pointer, so this compares
    // the store objects themselves.
    EXPECT_EQ(slot.get()->get(), store->get());

    core::store::config::Config config;
    config.titles = true;
    // SetUp made only `root_`, so by the time the save returns `.config/korvel` must have been
    // made too.
    ASSERT_TRUE((*store)->save_config(config));
    std::ifstream written(root_ / ".config/korvel/korvel.yml");
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "titles: true");
}

TEST_F(SharedStore, AReleasedSlotOpensNoOtherStore) {
    set("XDG_DATA_HOME", (root_ / "data").string());
    korvel::store::Shared slot;
    auto store = slot.get();
    ASSERT_TRUE(store) << store.error();
    slot.release();
    // A holder keeps its store; a late caller gets none rather than a second connection.
    EXPECT_TRUE((*store)->sessions({}));
    auto late = slot.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the store is closed");
}

TEST_F(SharedStore, AConfigurationThatCannotBeLocatedIsAnError) {
    set("XDG_DATA_HOME", (root_ / "data").string());
    korvel::store::Shared slot;
    // The data folder is known but the configuration folder is not: the store opens all the same,
    // and the failure waits until the configuration is loaded or saved.
    auto store = slot.get();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->load_config().error().message,
              "cannot locate the config because HOME is not set");
    EXPECT_EQ((*store)->save_config({}).error().message,
              "cannot locate the config because HOME is not set");
}

TEST_F(SharedStore, ThreadsShareOneStoreAndLoseNoEvent) {
    set("XDG_DATA_HOME", (root_ / "data").string());
    set("XDG_CONFIG_HOME", (root_ / "config").string());
    korvel::store::Shared slot;
    constexpr int threads = 8, events = 250;
    // The vectors get their full size before the threads start, and each thread writes only at its
    // own index, so they need no lock and are not reallocated under a running thread.
    std::vector<std::shared_ptr<core::store::Store>> stores(threads);
    std::vector<std::string> ids(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // The index is copied because the loop goes on changing it; the rest is taken by reference
        // and outlives the threads, which are joined below.
        workers.emplace_back([&, i] {
            auto store = slot.get();
            if (!store) {
                // A failure is kept as text for the main thread, since an ASSERT in here would
                // leave only the lambda and not the test.
                failures[i] = store.error();
                return;
            }
            stores[i] = *store;
            auto session = stores[i]->create_session();
            if (!session) {
                failures[i] = session.error().message;
                return;
            }
            ids[i] = session->id;
            for (int e = 0; e < events && failures[i].empty(); ++e) {
                auto appended = stores[i]->append_event(ids[i], core::Time{},
                                                        Event::ToolStart{std::to_string(e)});
                if (!appended) failures[i] = appended.error().message;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (int i = 0; i < threads; ++i) {
        // Comes first because a thread that failed early may have left a null store or an empty
        // identifier, which the lines below could not use.
        ASSERT_EQ(failures[i], "") << "thread " << i;
        EXPECT_EQ(stores[i], stores[0]) << "one instance for every thread";
        auto session = stores[i]->load_session(ids[i]);
        ASSERT_TRUE(session && *session);
        ASSERT_EQ((*session)->events.size(), std::size_t(events));
        for (int e = 0; e < events; ++e) {
            // Event number `e` was written with `e` as its id, so a lost, doubled or misplaced
            // event shows up here.
            EXPECT_EQ(std::get<Event::ToolStart>((*session)->events[e].second.kind).id,
                      std::to_string(e));
        }
    }
}

TEST(MatchingSessions, FollowsEveryPageOldestFirst) {
    auto store = *local::Local::memory();
    std::vector<std::string> created;
    for (int i = 0; i < 250; ++i)
        created.push_back(store.create_session()->id);
    auto all = korvel::store::matching_sessions(store, "");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 250u);
    // The limit of 1000 is above the 250 sessions, so this one listing holds them all and gives
    // the order to compare with.
    auto listed = store.sessions({.limit = 1000, .order = core::store::Order::OldestFirst});
    for (std::size_t i = 0; i < 250; ++i)
        EXPECT_EQ((*all)[i], listed->items[i].id);

    // A whole identifier is a prefix of itself and matches one session. `zz` can begin none,
    // identifiers being hexadecimal, and gives an empty list rather than an error.
    auto one = korvel::store::matching_sessions(store, created[7]);
    EXPECT_EQ(*one, std::vector<std::string>{created[7]});
    EXPECT_TRUE(korvel::store::matching_sessions(store, "zz")->empty());
}

}  // namespace
