/*
 * Exercises `claim_in` against real files: claims shared within the process, refusals when another
 * writer holds the session, and refusals when the lock file or a folder on the way to it is not
 * this user's alone. Each test works under its own temporary root, which matters because the
 * writer's registry lives as long as the process and keeps an open of each database by its path. A
 * claim lasts as long as its shared pointer, so the scope of each local decides when a lock is let
 * go. The cases that need files of another user run only as root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bin/store/writer.hpp"
#include "platform/file_lock.hpp"

namespace {

namespace fs = std::filesystem;
using platform::file_lock::LockFile;
namespace writer = korvel::store::writer;

// The locals of a test body end before TearDown runs, so its claims have removed their lock files
// before the root is deleted.
class Writer : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(root_); }

    void SetUp() override {
        fs::create_directories(root_);
        std::ofstream(database_) << "";
    }

    // Another writer: a lock of its own on the session's file, as another process holds it.
    LockFile other(const std::string& id, const std::string& contents) {
        // Only the lock file is locked here, not the session's byte in the database, so `claim_in`
        // gets the byte and is then refused at the file.
        fs::create_directories(sessions_);
        std::ofstream(sessions_ / (id + ".lock")) << contents;
        auto lock = LockFile::open(sessions_ / (id + ".lock"), fs::perms::owner_all);
        EXPECT_TRUE(lock && lock->try_lock().value_or(false));
        return std::move(*lock);
    }

    fs::path root_ =
        fs::temp_directory_path() / ("korvel-writer-" + std::to_string(std::random_device{}()));
    // Both paths are built from `root_`, so they must stay declared after it.
    fs::path database_ = root_ / "korvel.db";
    fs::path sessions_ = root_ / "sessions";
};

TEST_F(Writer, ClaimsOfOneProcessShareTheLockUntilTheLastEnds) {
    auto first = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(first) << first.error();
    auto second = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(second) << second.error();
    // The second claim finds the first through the registry's weak pointer and returns the same
    // object, without locking anything again.
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(fs::status(sessions_).permissions() & fs::perms::all, fs::perms::owner_all);

    // A separate open of the same file, whose lock attempts conflict with the claim's although
    // both are in one process.
    auto probe = LockFile::open(sessions_ / "aa11.lock", fs::perms::owner_all);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->try_lock(), false);
    first->reset();
    EXPECT_EQ(probe->try_lock(), false);
    EXPECT_TRUE(fs::exists(sessions_ / "aa11.lock"));
    second->reset();
    // The probe gets its lock on a file that has already been removed from the folder but that it
    // still has open.
    EXPECT_EQ(probe->try_lock(), true);
    // The claim's end takes its lock file with it: none piles up.
    EXPECT_FALSE(fs::exists(sessions_ / "aa11.lock"));
    // The registry's entry has expired, so this claim locks anew. It makes a new lock file, and
    // the probe's lock on the removed one does not stand in its way.
    auto again = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(fs::exists(sessions_ / "aa11.lock"));
}

TEST_F(Writer, AnotherWritersClaimRefusesAndNamesItsProcess) {
    // `holder` reads `4242` and ignores the line break after it; an empty file gives no number, so
    // the message leaves out the pid.
    const struct {
        std::string contents;
        std::string message;
    } cases[] = {
        {"4242\n",
         "session `bb22` is being written by another korvel process (pid 4242); wait until it "
         "ends or start a new session"},
        {"",
         "session `bb22` is being written by another korvel process; wait until it ends or start "
         "a new session"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that its lock ends with each case; otherwise the next case
        // could not lock the same file, nor the claim after the loop.
        auto held = other("bb22", c.contents);
        auto refused = writer::claim_in(database_, "bb22");
        ASSERT_FALSE(refused) << c.contents;
        EXPECT_EQ(refused.error(), c.message);
    }
    // The other writer gone, the session is free at once.
    auto claimed = writer::claim_in(database_, "bb22");
    ASSERT_TRUE(claimed) << claimed.error();
}

TEST_F(Writer, AnIdentifierThatIsNoSessionsNamesNoFile) {
    struct Case {
        const char* id;
        const char* shown;
    };
    for (const auto& [id, shown] : std::initializer_list<Case>{{"", ""},
                                                               {"../x", "../x"},
                                                               {"a/b", "a/b"},
                                                               {"a.b", "a.b"},
                                                               {"a\x1b[2J", "a\\u{1b}[2J"}}) {
        auto refused = writer::claim_in(database_, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(),
                  fmt::format("cannot lock session `{}`: not a session identifier", shown));
    }
    // Identifiers are checked before any folder is opened, so not even `sessions` has been made.
    EXPECT_FALSE(fs::exists(sessions_));
}

// Gives an empty string when the file cannot be opened, so a comparison with expected text then
// fails.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// True only when the command could be run and its exit status was zero.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Whatever sits at a lock file's path is used only when it is a regular file of this user's:
// a link is never followed, so its target is never truncated, written or created.
TEST_F(Writer, WhatSitsAtTheLockPathIsOnlyEverAFileOfThisUser) {
    auto target = root_ / "precious";
    auto lock = sessions_ / "cc33.lock";
    const auto link = fmt::format(
        "cannot lock session `cc33`: the file `{}` is a symbolic link, which korvel does not "
        "follow here: remove it, or set XDG_DATA_HOME to a folder of your own",
        lock.string());
    const auto not_file = fmt::format(
        "cannot lock session `cc33`: `{}` is not a regular file: move it away", lock.string());
    struct Case {
        std::string name;
        // When this returns false the case is skipped, after whatever it left at the path has been
        // removed.
        std::function<bool()> plant;  // false: cannot be made here
        std::string message;
    };
    const Case cases[] = {
        {"a link to a file",
         [&] {
             fs::create_symlink(target, lock);
             return true;
         },
         link},
        {"a dangling link",
         [&] {
             // The target does not exist, so opening the lock file through the link could create
             // it; the check on `made` below would show that.
             fs::create_symlink(root_ / "made", lock);
             return true;
         },
         link},
        {"a folder", [&] { return fs::create_directory(lock); }, not_file},
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0600) == 0; }, not_file},
        {"a file of another user",
         [&] {
             std::ofstream(lock) << "mine\n";
             // Giving a file away takes root, so under any other user the test stops at the first
             // condition and the case is skipped.
             return ::geteuid() == 0 && ::chown(lock.c_str(), 65534, 65534) == 0;
         },
         fmt::format("cannot lock session `cc33`: the file `{}` belongs to another user or may "
                     "be changed by others, who could make korvel run their programs: make it "
                     "yours alone (`chown` it to yourself and `chmod go-w` it), or set "
                     "XDG_DATA_HOME to a folder of your own",
                     lock.string())},
    };
    fs::create_directories(sessions_);
    // Set outright so that the umask cannot leave the folder open to others, which could be
    // refused before the lock path is looked at.
    fs::permissions(sessions_, fs::perms::owner_all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target) << "the user's own words\n";
        if (!c.plant()) {
            fs::remove_all(lock);
            continue;
        }
        auto refused = writer::claim_in(database_, "cc33");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.message);
        EXPECT_EQ(contents(target), "the user's own words\n");
        EXPECT_FALSE(fs::exists(root_ / "made"));
        if (c.name == "a file of another user") {
            EXPECT_EQ(contents(lock), "mine\n");
        }
        // Removes a link itself and not its target. The claim below needs the path free, and when
        // it ends it takes its own lock file away, so the next case can plant there.
        fs::remove_all(lock);
        // Nothing of the refused claim stays held.
        auto claimed = writer::claim_in(database_, "cc33");
        ASSERT_TRUE(claimed) << claimed.error();
    }
}

// A data folder that another user (not root) may change, or whose way another user may change,
// is refused before anything is written in it; and one that another user swaps after the first
// claim is refused at the next, with nothing written through what they put there.
TEST_F(Writer, ADataFolderAnotherUserMayChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    auto parent = root_ / "home";
    auto data = parent / "korvel";
    auto database = data / "korvel.db";
    // The message names the folder that failed the check, which may be a parent of the data
    // folder, so each caller passes the one it expects.
    auto foreign = [&](const fs::path& folder) {
        return fmt::format(
            "cannot lock session `dd44`: the folder `{}` belongs to another user or may be changed "
            "by others, who could make korvel run their programs: make it yours alone (`chown` it "
            "to yourself and `chmod go-w` it), or set XDG_DATA_HOME to a folder of your own",
            folder.string());
    };
    struct Case {
        std::string name;
        unsigned owner;
        fs::perms mode;
        bool refused;
    };
    // The first parent is refused for its owner alone, as 0755 lets no one else write; the next
    // two belong to root but can be written by others. The sticky bit makes the last acceptable:
    // others may add entries there, but cannot rename or remove a folder that is not theirs.
    const Case cases[] = {
        {"a parent of another user", 65534, fs::perms(0755), true},
        {"a parent everyone may write", 0, fs::perms(0777), true},
        {"a parent its group may write", 0, fs::perms(0775), true},
        {"a sticky parent everyone may write", 0, fs::perms(01777), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(parent);
        fs::create_directories(parent);
        ASSERT_EQ(::chown(parent.c_str(), c.owner, c.owner), 0);
        // Set after the folder is made, since the umask would otherwise take bits away from the
        // mode under test.
        fs::permissions(parent, c.mode);
        auto claimed = writer::claim_in(database, "dd44");
        if (!c.refused) {
            EXPECT_TRUE(claimed) << claimed.error();
            continue;
        }
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error(), foreign(parent));
        EXPECT_FALSE(fs::exists(data)) << "nothing is made in it";
    }

    // The folder is this user's when the first claim takes it; then the parent becomes
    // another user's, who moves the data folder away and puts their own in its place.
    parent = root_ / "other-home";
    // A new path is needed because the last case above was accepted, and the registry keeps its
    // open of that database for the life of the process.
    data = parent / "korvel";
    database = data / "korvel.db";
    fs::create_directories(parent);
    auto target = root_ / "precious";
    std::ofstream(target) << "root's own words\n";
    // The claim is a temporary and ends with this statement, but the process goes on holding the
    // data folder and its open of the database, which the refusals below depend on.
    ASSERT_TRUE(writer::claim_in(database, "ee55"));
    ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    // Runs with the other user's rights, which suffice because the parent is now theirs.
    // Afterwards `moved` is the folder first claimed, and the new `korvel` has links to `precious`
    // where the lock file and the database would be, so a write through either would change its
    // text.
    ASSERT_TRUE(run(fmt::format(
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd {} && mv korvel moved && "
        "mkdir -p korvel/sessions && ln -s {} korvel/sessions/dd44.lock && ln -s {} "
        "korvel/korvel.db'",
        parent.string(), target.string(), target.string())));
    auto refused = writer::claim_in(database, "dd44");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), foreign(parent));
    // Given back to root, the path still leads to their folder.
    ASSERT_EQ(::chown(parent.c_str(), 0, 0), 0);
    // The parent passes this time, so the check gets as far as the data folder, which the other
    // user made and still owns.
    refused = writer::claim_in(database, "dd44");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), foreign(data));
    // A folder of this user's in its place is still not the one held.
    fs::remove_all(data);
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    // Owner and mode are right now, so what is left to refuse is that this is a different folder
    // from the one held since the first claim.
    refused = writer::claim_in(database, "dd44");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("cannot lock session `dd44`: the folder `{}` was moved or replaced while "
                          "korvel was using it: start korvel again",
                          data.string()));
    EXPECT_EQ(contents(target), "root's own words\n");
    // The folder held since then now lies at `moved`, so this shows that no lock file was made
    // through it either.
    EXPECT_FALSE(fs::exists(parent / "moved" / "sessions" / "dd44.lock"));
}

}  // namespace
