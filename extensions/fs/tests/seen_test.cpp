/*
 * Tests how `Seen` works out, from the events of a session, when each file was last read or
 * changed by a tool, and how `check` then refuses a file modified after that time. The helpers
 * append events to one `session` in the order a real call would leave them: call, arguments,
 * start, result. A new `Seen` is created from the whole list for each check, so events and file
 * times may change between two checks in a test.
 */
#include "extensions/fs/src/seen.hpp"

#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"

namespace {

using core::session::Content;
using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using fs::seen::Seen;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// File times and event times are all set relative to one `now`, so no test has to wait for the
// clock. Both files start out an hour old, which is before any read the tests add and so counts as
// unchanged.
class SeenTest : public fs_test::WorkspaceTree {
  protected:
    void SetUp() override {
        WorkspaceTree::SetUp();
        file = write("a.txt", "a\n");
        other = write("b.txt", "b\n");
        now = std::chrono::system_clock::now();
        set_modified(file, now - 1h);
        set_modified(other, now - 1h);
    }

    static void set_modified(const stdfs::path& path, core::Time time) {
        // The file system library keeps times on its own clock, so the system time is converted
        // first.
        stdfs::last_write_time(path, std::chrono::file_clock::from_sys(time));
    }

    void add(core::Time time, Event event) { session.events.emplace_back(time, std::move(event)); }
    // Adds two events, as the name of the tool and its arguments come separately and are joined by
    // the identifier. A complete `read` thus takes four positions, which the rollback test counts
    // on.
    void call(core::Time time, const std::string& id, const std::string& tool,
              const std::string& arguments) {
        add(time, Event::Response{ModelResponse::ToolCall{id, tool}, {}});
        add(time, Event::Response{ModelResponse::ToolArguments{id, arguments}, {}});
    }
    void start(core::Time time, const std::string& id) { add(time, Event::ToolStart{id}); }
    void output(core::Time time, const std::string& id, std::vector<Content> contents = {}) {
        add(time, Event::ToolResult{id, ToolOutcome::Output{std::move(contents)}});
    }
    // An `fs_read` call that ran from `started` to `ended`.
    void read(const std::string& id, const std::string& arguments, core::Time started,
              core::Time ended) {
        call(started, id, "fs_read", arguments);
        start(started, id);
        output(ended, id, {Content::Text{"text"}});
    }

    // The check's message, empty when it passes.
    std::string check(const stdfs::path& path) {
        auto result = Seen::create(*context, session).check(path, "a.txt");
        return result ? std::string() : result.error().message();
    }

    static constexpr const char* changed =
        "`a.txt` changed since you last read it; read it again before changing it";

    core::session::Session session;
    stdfs::path file, other;
    core::Time now;
};

TEST_F(SeenTest, FilesNeverReadPassWhateverTheirTime) {
    // A time in the future would fail any comparison, so passing shows that a file without a
    // record is not compared at all.
    set_modified(file, now + 1h);
    EXPECT_EQ(check(file), "");
    EXPECT_TRUE(Seen::create(*context, session).times().empty());
}

TEST_F(SeenTest, AReadCountsFromItsStart) {
    read("1", R"({"paths": ["a.txt"]})", now - 10min, now - 5min);
    EXPECT_EQ(check(file), "");
    // The change falls between the start at ten minutes ago and the result at five. Counting from
    // the result would let it pass, though the text may have been read before the change.
    set_modified(file, now - 7min);
    EXPECT_EQ(check(file), changed) << "a change during the read is caught";
    set_modified(file, now - 10min);
    EXPECT_EQ(check(file), "") << "an equal time passes";
    set_modified(file, now - 10min + 1ns);
    EXPECT_EQ(check(file), changed) << "nanoseconds count";
    stdfs::remove(file);
    EXPECT_EQ(check(file), "") << "a file that is gone is not refused here";
}

TEST_F(SeenTest, AReadWithoutStartCountsFromItsResult) {
    call(now - 10min, "1", "fs_read", R"({"paths": ["a.txt"]})");
    output(now - 5min, "1");
    EXPECT_EQ(Seen::create(*context, session).times().at(file), now - 5min);
}

TEST_F(SeenTest, ChangesCountFromTheirResult) {
    // The arguments are empty, so the path can only come from the JSON in the result. The time is
    // the result's as well: the tool writes the file after its start, and counting from the start
    // would make its own write look like a foreign change.
    call(now - 10min, "1", "fs_edit", "{}");
    start(now - 10min, "1");
    output(now - 5min, "1", {Content::Json{{{"action", "updated"}, {"path", "a.txt"}}}});
    call(now - 4min, "2", "fs_patch", "{}");
    start(now - 4min, "2");
    // `fs_patch` lists several files. The number and the entry whose path is a number are skipped
    // without losing `b.txt`.
    output(now - 3min, "2", {Content::Json{{{"files", {{{"path", "b.txt"}}, 5, {{"path", 7}}}}}}});
    auto seen = Seen::create(*context, session);
    EXPECT_EQ(seen.times().at(file), now - 5min);
    EXPECT_EQ(seen.times().at(other), now - 3min);
}

TEST_F(SeenTest, OnlyPathsThatResolveToFilesAreRecorded) {
    mkdir("dir");
    read("1", R"({"paths": ["a.txt", {"path": "b.txt", "offset": 3}, "dir", "missing", 7]})",
         now - 10min, now - 9min);
    // Here `paths` is a string that contains JSON, not an array. It records nothing, so `a.txt`
    // keeps the time of the first read instead of moving on to eight minutes ago.
    read("2", R"({"paths": "[\"a.txt\"]"})", now - 8min, now - 7min);
    auto times = Seen::create(*context, session).times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times.at(file), now - 10min);
    EXPECT_EQ(times.at(other), now - 10min);

    // Without the earlier read, the same call is shown to record nothing by itself, as do
    // arguments that are not JSON.
    session.events.clear();
    read("3", R"({"paths": "[\"a.txt\"]"})", now - 8min, now - 7min);
    read("4", "not json", now - 6min, now - 5min);
    EXPECT_TRUE(Seen::create(*context, session).times().empty());
}

TEST_F(SeenTest, FailedCallsRecordNothing) {
    call(now - 10min, "1", "fs_read", R"({"paths": ["a.txt"]})");
    start(now - 10min, "1");
    add(now - 9min, Event::ToolResult{"1", ToolOutcome::Failure{"boom"}});
    call(now - 8min, "2", "fs_write", "{}");
    add(now - 7min, Event::ToolResult{"2", ToolOutcome::NotRun{"cancelled"}});
    EXPECT_TRUE(Seen::create(*context, session).times().empty());
}

TEST_F(SeenTest, RollbacksUndoLaterEvents) {
    read("1", R"({"paths": ["a.txt"]})", now - 10min, now - 9min);  // positions 0 to 3
    read("2", R"({"paths": ["b.txt"]})", now - 8min, now - 7min);   // positions 4 to 7
    // The number is the count of events to keep: positions 0 to 3, the first read, stay, and the
    // second is undone.
    add(now - 6min, Event::Rollback{4});
    auto times = Seen::create(*context, session).times();
    EXPECT_TRUE(times.contains(file));
    EXPECT_FALSE(times.contains(other));
    // Two events remain, the call and its arguments. With no result left, the read no longer
    // counts.
    add(now - 5min, Event::Rollback{2});
    EXPECT_TRUE(Seen::create(*context, session).times().empty())
        << "a rollback into a call drops its start and result";
}

TEST_F(SeenTest, AnIdentifierTakenByAnotherToolCancelsTheCall) {
    call(now - 10min, "1", "fs_read", R"({"paths": ["a.txt"]})");
    start(now - 10min, "1");
    // The second call reuses the identifier before a result has come, so the result belongs to
    // `web_fetch` and must not be taken as the end of the read.
    add(now - 9min, Event::Response{ModelResponse::ToolCall{"1", "web_fetch"}, {}});
    output(now - 8min, "1");
    EXPECT_TRUE(Seen::create(*context, session).times().empty());
}

}  // namespace
