/*
 * Runs the store against real databases in temporary folders and checks how it opens, closes,
 * waits for locks, reports failures and serves several threads. Several tests look at the result
 * from outside with the sqlite3 shell, so they verify what is in the file and not just the store's
 * own view of it. When the shell is the last to close a database it also folds the log into it, so
 * the order of shell calls and open stores matters. Holder supplies a competing process and
 * SmallDisk a full file system, each cleaned up by its destructor when a test returns early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "platform/tests/limited_child.hpp"

#include "stores/local/local.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::session::Event;
using local::Local;
using local::testing::shell_quote;
using local::testing::sqlite3;
using local::testing::TempDir;
using local::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mask keeps the set-id and sticky bits besides the nine permission bits, so a comparison with
// 0700 or 0600 fails if one of those is set. A path that does not exist has unknown permissions,
// which become 07777 here and match no expected mode.
fs::perms bits(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// Waits (at most five seconds) until the file exists.
bool appears(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(10ms);
    // Asked once more because the loop also ends by its count, and the file may have come during
    // the last sleep.
    return fs::exists(path);
}

// Another process that holds the database's write lock until `release` is called.
class Holder {
  public:
    // Returns once `ready_` exists, which the script touches after its BEGIN IMMEDIATE, or after
    // five seconds with a failed expectation. The shell and the test speak to each other through
    // marker files beside the database.
    explicit Holder(const fs::path& db)
        : ready_(db.string() + ".ready"),
          release_(db.string() + ".release"),
          done_(db.string() + ".done") {
        auto script = db.string() + ".hold";
        // The shell runs these lines in order. The wait ends after 1000 sleeps of 0.01 s, about
        // ten seconds, so a test that dies does not leave the lock held for good. COMMIT comes
        // before `done_` is touched, so that file means the lock has been given up.
        write_file(script, "BEGIN IMMEDIATE;\n.shell touch " + shell_quote(ready_.string()) +
                               "\n.shell i=0; while [ ! -e " + shell_quote(release_.string()) +
                               " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                               "COMMIT;\n.shell touch " +
                               shell_quote(done_.string()) + "\n");
        // The closing `&` lets std::system return at once. Without it the constructor would sit
        // here until the script's own ten seconds ran out, as nobody could call `release`
        // meanwhile.
        std::system(("sqlite3 " + shell_quote(db.string()) + " < " + shell_quote(script) +
                     " > /dev/null 2>&1 &")
                        .c_str());
        EXPECT_TRUE(appears(ready_)) << "the other process took the lock";
    }
    // Waits for the COMMIT as well, so a caller may use the database right after this returns.
    void release() {
        write_file(release_, "");
        EXPECT_TRUE(appears(done_));
    }
    // Covers a test that leaves early through a failed assertion. A Holder declared after its
    // TempDir is destroyed first, so the other process finishes while the folder is still there.
    ~Holder() {
        if (!fs::exists(done_)) release();
    }

  private:
    fs::path ready_, release_, done_;
};

TEST(LocalOpen, CreatesPrivateFoldersAndFiles) {
    TempDir dir;
    auto path = dir / "data" / "korvel" / "korvel.db";
    auto store = Local::open(path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->label(), path.string());
    // Read by a second process while the store is open, so the value is committed and visible to
    // others. A new database starts at version 0 and is brought to 8 by opening it.
    EXPECT_EQ(sqlite3(path, "PRAGMA user_version;"), "8");
    EXPECT_EQ(sqlite3(path, "PRAGMA journal_mode;"), "wal");
    ASSERT_TRUE(store->create_session());
    // Neither folder existed before, so `open` made both, and the outer one must be as private as
    // the inner one.
    for (auto folder : {dir / "data", dir / "data" / "korvel"}) {
        EXPECT_EQ(bits(folder), fs::perms::owner_all) << folder;
    }
    // The store stays open to the end of the test, so its log and shared memory files are still
    // there to be looked at.
    for (auto file : {"korvel.db", "korvel.db-wal", "korvel.db-shm"}) {
        EXPECT_EQ(bits(dir / "data" / "korvel" / file),
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
}

// Closing neither copies the log into the database nor syncs: the next opening, and any other
// reader of the database, reads the log too.
TEST(LocalOpen, ClosingKeepsTheLogForTheNextOpening) {
    TempDir dir;
    auto path = dir / "korvel.db";
    auto log = dir / "korvel.db-wal";
    std::string id;
    {
        // The block's end closes the store, and the log is measured only after that.
        auto store = *Local::open(path);
        id = store.create_session()->id;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(store.append_event(id, core::Time{}, Event::Interrupt{}));
    }
    EXPECT_GT(fs::file_size(log), 0u);
    EXPECT_EQ(bits(log), fs::perms::owner_read | fs::perms::owner_write);
    {
        // Reads the 50 events back although the first store left its log unfolded, then adds one
        // more, which makes the 51 that the shell counts.
        auto store = *Local::open(path);
        EXPECT_EQ((*store.load_session(id))->events.size(), 50u);
        ASSERT_TRUE(store.append_event(id, core::Time{}, Event::Interrupt{}));
    }
    EXPECT_EQ(sqlite3(path, "SELECT count(*) FROM events;"), "51");
    // Closed by its last reader, the shell, the log is folded in and removed; the next opening
    // makes it again.
    auto store = *Local::open(path);
    EXPECT_EQ((*store.load_session(id))->events.size(), 51u);
}

// The automatic checkpoints bound the log, which closing no longer empties.
TEST(LocalOpen, TheKeptLogStaysBounded) {
    TempDir dir;
    auto path = dir / "korvel.db";
    std::string id;
    const std::string text(4000, 'x');
    // Each round opens and closes the store, so a log that only grew would show. The texts alone
    // come to 4 × 500 × 4,000 = 8,000,000 bytes, well over the limit checked below. A thousand
    // pages with their headers take 1,000 × (4,096 + 24) + 32 = 4,120,032 bytes and 4 MiB is
    // 4,194,304, so both bounds fit under it.
    for (int round = 0; round < 4; ++round) {
        auto store = *Local::open(path);
        // Only the first round creates the session, so all 2,000 events belong to one.
        if (id.empty()) id = store.create_session()->id;
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(store.append_event(
                id, core::Time{}, Event::Prompt{"anthropic", {"m", "v"}, std::nullopt, text, {}}));
    }
    // 2,000 events of more than a page each, with the log at most a thousand pages of 4 KiB and
    // its headers, or cut to 4 MiB after a checkpoint.
    EXPECT_LT(fs::file_size(dir / "korvel.db-wal"), 4'500'000u);
    auto store = *Local::open(path);
    EXPECT_EQ((*store.load_session(id))->events.size(), 2000u);
}

// A process that ends without closing its store, or is killed, loses no committed write.
TEST(LocalOpenDeathTest, AnEndWithoutClosingLosesNothing) {
    TempDir dir;
    auto path = dir / "korvel.db";
    // The temporary store is closed at the end of this statement. The parent thus holds no
    // connection when the death tests below start their child processes, and SQLite connections
    // must not be carried across a fork.
    std::string id = Local::open(path)->create_session()->id;
    // Runs in the child process of a death test and does not return. The exit codes 2 and 3 tell a
    // failed opening and a failed append from the expected end.
    auto write_then = [&](bool killed) {
        auto store = Local::open(path);
        if (!store) std::_Exit(2);
        for (int i = 0; i < 20; ++i)
            if (!store->append_event(id, core::Time{}, Event::Interrupt{})) std::_Exit(3);
        // SIGKILL cannot be caught, so nothing can be tidied up. `_Exit` below likewise runs no
        // destructors, so in both cases the store is left unclosed.
        if (killed) std::raise(SIGKILL);
        std::_Exit(0);
    };
    EXPECT_EXIT(write_then(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(write_then(true), ::testing::KilledBySignal(SIGKILL), "");
    auto store = *Local::open(path);
    // Each child appended 20 events, and the second one had to open what the first had left
    // behind.
    EXPECT_EQ((*store.load_session(id))->events.size(), 40u);
    EXPECT_EQ(sqlite3(path, "SELECT count(*) FROM events;"), "40");
}

TEST(LocalOpen, Failures) {
    TempDir dir;
    // One above the supported version, 8, which is the smallest step that must be refused.
    sqlite3(dir / "new.db", "PRAGMA user_version = 9;");
    auto newer = Local::open(dir / "new.db");
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().message, (dir / "new.db").string() +
                                         ": the database has version 9, but only version 8 is "
                                         "supported");

    write_file(dir / "file", "");
    // The message names the file in the way of the folders, not the database below them.
    auto blocked = Local::open(dir / "file" / "korvel" / "korvel.db");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message,
              "`" + (dir / "file").string() +
                  "` is not a folder: move it away, or set XDG_DATA_HOME to another folder");

    // The database's own path is a folder here, while above it was a parent that was no folder;
    // the two have different messages.
    fs::create_directory(dir / "folder.db");
    auto folder = Local::open(dir / "folder.db");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "`" + (dir / "folder.db").string() +
                                          "` is a folder; korvel keeps its sessions in a file "
                                          "there: move it away");

    write_file(dir / "junk.db", "this is not a database, not at all, no.");
    auto junk = Local::open(dir / "junk.db");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().message, (dir / "junk.db").string() + ": file is not a database");
    // The refusal must leave the file as it was, since it may be something the user wants to keep.
    EXPECT_EQ(local::testing::read_file(dir / "junk.db"),
              "this is not a database, not at all, no.");
}

TEST(LocalOpen, AFolderOrDatabaseThatOthersMayChangeIsRefused) {
    constexpr unsigned nobody = 65534;
    // One way in which others could change the store. `mode` is applied to the folder or the
    // database, and `owner`, where set, is the user it is given to.
    struct Case {
        std::string name;
        bool folder;  // the folder is planted, else the database
        fs::perms mode;
        std::optional<unsigned> owner;
    };
    // The group case, 0620, has no write bit for everyone, so both bits must be looked at. The
    // folder given away has mode 0700, which is private, so there only the owner can be the reason
    // for refusing.
    const std::vector<Case> cases = {
        {"a database everyone may write", false, fs::perms(0666), std::nullopt},
        {"a database its group may write", false, fs::perms(0620), std::nullopt},
        {"a folder everyone may write", true, fs::perms(0777), std::nullopt},
        {"a database of another user", false, fs::perms(0666), nobody},
        {"a folder of another user", true, fs::perms(0700), nobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips just the cases that need a change of owner; the others run for any user.
        if (c.owner && ::geteuid() != 0) continue;  // only root can give a file away
        TempDir dir;
        auto folder = dir / "korvel";
        auto db = folder / "korvel.db";
        // The first opening makes the folder and the database with private modes and closes again.
        // Only one of them is then changed, so the refusal below can come from nothing else.
        ASSERT_TRUE(Local::open(db));
        auto planted = c.folder ? folder : db;
        // Changing the mode of an existing file is not subject to the umask, so the bits are
        // exactly those of the case.
        fs::permissions(planted, c.mode);
        if (c.owner) {
            ASSERT_EQ(::chown(planted.c_str(), *c.owner, *c.owner), 0);
        }
        auto opened = Local::open(db);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message,
                  (c.folder ? "the folder `" : "the database `") + planted.string() +
                      "` belongs to another user or may be changed by others, who could make "
                      "korvel run their programs: make it yours alone (`chown` it to yourself "
                      "and `chmod go-w` it), or set XDG_DATA_HOME to a folder of your own");
    }
    // Reading is no one else's business.
    TempDir dir;
    ASSERT_TRUE(Local::open(dir / "korvel" / "korvel.db"));
    // The counterpart to the cases above: 0644 and 0755 let others read but not write, and the
    // store must still open.
    fs::permissions(dir / "korvel" / "korvel.db", fs::perms(0644));
    fs::permissions(dir / "korvel", fs::perms(0755));
    EXPECT_TRUE(Local::open(dir / "korvel" / "korvel.db"));
}

TEST(LocalOpen, WaitsForAnotherProcessThenGivesUp) {
    TempDir dir;
    auto path = dir / "korvel.db";
    // An older version, 6, makes the opening upgrade the database, which needs the write lock that
    // Holder takes. In WAL mode a writer does not block readers, so the version can still be read
    // meanwhile.
    sqlite3(path,
            "PRAGMA journal_mode = WAL; CREATE TABLE sessions (id TEXT PRIMARY KEY, "
            "created_at INTEGER NOT NULL); PRAGMA user_version = 6;");
    Holder holder(path);
    auto start = std::chrono::steady_clock::now();
    auto store = Local::open_with_timeout(path, 300ms);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(store);
    EXPECT_EQ(
        store.error().message,
        path.string() + ": another korvel is upgrading the store; try again once it has finished");
    // The lower bound shows that the whole timeout was used. The upper one leaves room for a slow
    // machine but stays well below the ten seconds after which the other process would let go by
    // itself.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    holder.release();
    // An opening that gave up must not have upgraded anything.
    EXPECT_EQ(sqlite3(path, "PRAGMA user_version;"), "6");
}

TEST(LocalOpen, SucceedsOnceTheOtherProcessLetsGo) {
    TempDir dir;
    auto path = dir / "korvel.db";
    sqlite3(path, "PRAGMA journal_mode = WAL; PRAGMA user_version = 6;");
    Holder holder(path);
    // Lets go while the main thread is inside `open`, whose default timeout must be longer than
    // these 200 ms for the test to pass.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        holder.release();
    });
    auto start = std::chrono::steady_clock::now();
    auto store = Local::open(path);
    auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    release.join();
    ASSERT_TRUE(store) << store.error().message;
    // The thread may have begun its sleep before the clock was read, so the measured wait can fall
    // a little short of 200 ms.
    EXPECT_GE(waited, 150ms);
    EXPECT_EQ(sqlite3(path, "PRAGMA user_version;"), "8");
}

// A small file system of its own (root can mount one), unmounted at the end.
class SmallDisk {
  public:
    SmallDisk() {
        // Mounts over the temporary folder itself. Where that is not permitted the command fails
        // and `mounted_` stays false.
        mounted_ = std::system(("mount -t tmpfs -o size=512k,mode=0700 tmpfs " +
                                shell_quote(dir_.path().string()) + " > /dev/null 2>&1")
                                   .c_str()) == 0;
    }
    // The body runs before the members are destroyed, so the folder is an ordinary one again by
    // the time `dir_` goes.
    ~SmallDisk() {
        if (mounted_) std::system(("umount " + shell_quote(dir_.path().string())).c_str());
    }
    // To be asked before anything else is used: without the mount the paths lie in the ordinary
    // file system, and `fill` would write until that one is full.
    bool mounted() const { return mounted_; }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

    // Writes a file until the file system has no room left.
    void fill() const {
        std::ofstream filler(dir_ / "filler", std::ios::binary);
        std::string block(4096, 'x');
        // A failed write sets the stream's error state, which makes the condition false. 512 KiB
        // hold at most 128 blocks of 4 KiB, so the loop is short.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

TEST(LocalStore, AFullDiskIsReportedAsSuch) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    auto path = disk / "korvel.db";
    auto store = Local::open(path);
    ASSERT_TRUE(store) << store.error().message;
    // Stored while there is still room, so the later append names a session that exists and can
    // fail only for want of space.
    auto kept = store->create_session();
    ASSERT_TRUE(kept) << kept.error().message;
    disk.fill();

    // The commit at the statement's end is what fails: its error, not a missing row later.
    auto created = store->create_session();
    ASSERT_FALSE(created) << "a session " << created->id << " that was never stored";
    EXPECT_EQ(created.error().message, path.string() + ": database or disk is full");
    auto appended = store->append_event(kept->id, core::Time{}, Event::Title{"t", {}});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, path.string() + ": database or disk is full");
}

// SQLite says only "disk I/O error" where a write fails; the system's reason is added, whether
// the write fails within a statement (a title also updates the session's row) or at its commit
// (an answer's text, which only adds a row).
TEST(LocalStore, AFileSizeLimitIsNamed) {
    const struct {
        const char* name;
        Event event;
    } cases[] = {
        {"title", Event::Title{std::string(2 << 20, 'x'), {}}},
        {"answer",
         Event::Response{core::session::ModelResponse::Text{std::string(2 << 20, 'x')}, {}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "korvel.db";
        // The limit is 1 << 20 bytes, 1 MiB, and both texts are 2 << 20 bytes, 2 MiB. Opening the
        // store and creating a session fit below it, the event cannot. The work is done in a child
        // process, so the limit does not touch the other tests.
        auto end = platform::tests::run_limited(1 << 20, [&]() -> std::string {
            // As korvel does: a write past the limit fails instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            auto store = Local::open(path);
            if (!store) return "open: " + store.error().message;
            auto session = store->create_session();
            if (!session) return "create: " + session.error().message;
            auto appended = store->append_event(session->id, core::Time{}, c.event);
            return appended ? "stored" : appended.error().message;
        });
        EXPECT_EQ(end.exit_code, 0) << c.name;
        // The text returned by the callback. An earlier failure would carry the prefix `open: ` or
        // `create: `, and an unexpected success would read `stored`.
        EXPECT_EQ(end.output, path.string() + ": disk I/O error (File too large)") << c.name;
    }
}

// A store moved away and replaced by another while this one writes: the replacement would take
// this connection's log frames, which belong to the moved file, and be damaged by them.
TEST(LocalStore, AReplacedDatabaseIsNotWrittenAndSaysSo) {
    TempDir dir;
    auto path = dir / "korvel" / "korvel.db";
    std::string id;
    {
        auto earlier = *Local::open(path);
        id = earlier.create_session()->id;
        ASSERT_TRUE(earlier.append_event(id, core::Time{}, Event::Title{"ours", {}}));
    }
    // Its log folded into the file by the shell, the last to close it, the store writes nothing
    // before the swap.
    ASSERT_EQ(sqlite3(path, "SELECT count(*) FROM sessions;"), "1");
    // Opened before the swap, so this connection keeps hold of the original file wherever it is
    // moved.
    auto store = *Local::open(path);
    {
        auto other = *Local::open(dir / "other" / "korvel.db");
        auto theirs = *other.create_session();
        ASSERT_TRUE(other.append_event(theirs.id, core::Time{}, Event::Title{"theirs", {}}));
    }
    // The shell folds this log in too, so the rename below carries the whole database in a single
    // file.
    ASSERT_EQ(sqlite3(dir / "other" / "korvel.db", "SELECT count(*) FROM sessions;"), "1");
    fs::rename(path, dir / "korvel" / "moved.db");
    fs::rename(dir / "other" / "korvel.db", path);

    const auto replaced = "`" + path.string() +
                          "` was replaced while this korvel was writing; the session is not saved";
    // Repeated because the refusal must last: an attempt that failed must not clear the way for
    // the next.
    for (int i = 0; i < 3; ++i) {
        auto appended = store.append_event(id, core::Time{}, Event::Title{std::to_string(i), {}});
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().message, replaced);
    }
    EXPECT_EQ(store.create_session().error().message, replaced);
    // The replacement must be both undamaged and unchanged, still holding its own session with its
    // own title.
    EXPECT_EQ(sqlite3(path, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sqlite3(path, "SELECT title FROM sessions;"), "theirs");
}

TEST(LocalStore, ErrorsNameTheDatabase) {
    TempDir dir;
    auto path = dir / "korvel.db";
    auto store = *Local::open(path);
    // The planted JSON stops after the colon. It is nine characters long, hence `column 9` in the
    // message.
    sqlite3(path, "INSERT INTO settings VALUES (1, '{\"model\":');");
    auto settings = store.load_settings();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message,
              path.string() + ": invalid settings: EOF while parsing a value at line 1 column 9");
    auto appended = store.append_event("none", core::Time{}, Event::Interrupt{});
    EXPECT_EQ(appended.error().message, path.string() + ": there is no session none");

    auto memory = *Local::memory();
    EXPECT_EQ(memory.label(), "the in-memory database");
    EXPECT_EQ(memory.sessions({.page = "x", .limit = 1}).error().message,
              "the in-memory database: invalid page token `x`");
}

// Takes sessions, credentials, MCP servers, settings and configuration through the store's own
// methods once, on a database in memory. The details of each are left to narrower tests.
TEST(LocalStore, EveryOperationGoesThroughTheStore) {
    auto store = *Local::memory();
    auto session = *store.create_session();
    ASSERT_TRUE(store.append_event(session.id, core::Time{}, Event::Title{"t", {}}));
    EXPECT_EQ(store.load_session(session.id)->value().events.size(), 1u);
    EXPECT_EQ(store.sessions({.limit = 5})->items[0].title, "t");
    // The whole result is compared with `true`, so an error fails the check just as `false` does.
    EXPECT_EQ(store.remove_session(session.id), true);

    ASSERT_TRUE(
        store.save_credential("p", std::nullopt, "m", core::provider::Credential::ApiToken{"k"}));
    EXPECT_EQ(store.credentials()->size(), 1u);
    EXPECT_TRUE(store.load_credential("p", std::nullopt)->has_value());
    EXPECT_EQ(store.remove_credential("p", std::nullopt), true);

    core::store::mcp::McpServer server{"s",
                                       core::store::mcp::McpTransport::Http{"u", {}},
                                       core::store::mcp::ProtocolEra::Auto,
                                       core::Duration::from_millis(1),
                                       {}};
    EXPECT_EQ(store.create_mcp_server(server), true);
    EXPECT_EQ(store.update_mcp_server("s", server), true);
    EXPECT_EQ(store.mcp_servers()->size(), 1u);
    EXPECT_EQ(store.remove_mcp_server("s"), true);

    core::store::settings::SelectedModel model{"p", {}, "n", "v", false};
    ASSERT_TRUE(store.save_settings(model));
    EXPECT_EQ(store.load_settings(), model);

    core::store::config::Config config;
    config.mode = "m";
    ASSERT_TRUE(store.save_config(config));
    EXPECT_EQ(*store.load_config(), config);
}

TEST(LocalStore, ConfigurationOfAFolderOrNone) {
    TempDir dir;
    auto store = Local::with_config(*Local::open(dir / "korvel.db"), dir / "conf");
    // Lies beside the database and not in the configuration's folder. Reading it would give an
    // error, as `theme` is an unknown field, so the default configuration shows that it was left
    // alone.
    write_file(dir / "korvel.yml", "theme: x\n");
    EXPECT_EQ(*store.load_config(), core::store::config::Config{});
    core::store::config::Config config;
    config.titles = true;
    ASSERT_TRUE(store.save_config(config));
    // Saving made the folder, which did not exist, and wrote only the field that was set.
    EXPECT_EQ(local::testing::read_file(dir / "conf" / "korvel.yml"), "titles: true\n");
    fs::create_directories(dir / "bad");
    write_file(dir / "bad" / "korvel.yml", "theme: x\n");
    auto bad = Local::with_config(std::move(store), dir / "bad");
    EXPECT_THAT(bad.load_config().error().message,
                StartsWith((dir / "bad" / "korvel.yml").string() + ": unknown field `theme`"))
        << "configuration errors carry no database label";
    // The reason is kept and handed out when the configuration is loaded; making such a store does
    // not fail.
    auto nowhere =
        Local::without_config(std::move(bad), "cannot locate the config because HOME is not set");
    EXPECT_EQ(nowhere.load_config().error().message,
              "cannot locate the config because HOME is not set");
}

TEST(LocalStore, ThreadsTakeTurns) {
    TempDir dir;
    auto store = std::make_shared<Local>(*Local::open(dir / "korvel.db"));
    constexpr int threads = 8, events = 200;
    std::vector<std::string> ids;
    for (int i = 0; i < threads; ++i)
        ids.push_back(store->create_session()->id);
    // Failures are counted and checked after the joins, since an ASSERT inside a worker would
    // return from that worker alone.
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // `i` is captured by value because the loop goes on changing its own while the workers
        // run.
        workers.emplace_back([&, i] {
            for (int e = 0; e < events; ++e) {
                // Moves every thread through all the sessions, so they meet on the same ones:
                // thread 3 at event 6 writes to session (3 + 6) % 8 = 1. Each thread gives each
                // session 200 / 8 = 25 events.
                auto id = ids[(i + e) % threads];
                if (!store->append_event(id, core::Time{}, Event::ToolStart{std::to_string(i)})) {
                    ++failures;
                }
                // Mixes in reads, at events 0, 50, 100 and 150 of each thread.
                if (e % 50 == 0 && !store->load_session(id)) ++failures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures, 0);
    std::size_t total = 0;
    for (const auto& id : ids)
        total += store->load_session(id)->value().events.size();
    EXPECT_EQ(total, std::size_t(threads * events));
    // Positions count from 0, so a session with 200 events and no gap has the highest position
    // 199, and 199 + 1 equals its count. A lost position makes the left side larger and a repeated
    // one makes it smaller. The query counts the sessions that pass, which must be all eight.
    EXPECT_EQ(sqlite3(dir / "korvel.db",
                      "SELECT count(*) FROM (SELECT session, max(position) + 1 = count(*) AS ok "
                      "FROM events GROUP BY session) WHERE ok;"),
              std::to_string(threads))
        << "positions have no gaps";
}

}  // namespace
