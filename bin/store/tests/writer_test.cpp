#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/core.h>

#include "bin/store/writer.hpp"
#include "platform/file_lock.hpp"

namespace {

namespace fs = std::filesystem;
using platform::file_lock::LockFile;
namespace writer = korvel::store::writer;

class Writer : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(root_); }

    void SetUp() override {
        fs::create_directories(root_);
        std::ofstream(database_) << "";
    }

    // Another writer: a lock of its own on the session's file, as another process holds it.
    LockFile other(const std::string& id, const std::string& contents) {
        fs::create_directories(sessions_);
        std::ofstream(sessions_ / (id + ".lock")) << contents;
        auto lock = LockFile::open(sessions_ / (id + ".lock"), fs::perms::owner_all);
        EXPECT_TRUE(lock && lock->try_lock().value_or(false));
        return std::move(*lock);
    }

    fs::path root_ =
        fs::temp_directory_path() / ("korvel-writer-" + std::to_string(std::random_device{}()));
    fs::path database_ = root_ / "korvel.db";
    fs::path sessions_ = root_ / "sessions";
};

TEST_F(Writer, ClaimsOfOneProcessShareTheLockUntilTheLastEnds) {
    auto first = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(first) << first.error();
    auto second = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(fs::status(sessions_).permissions() & fs::perms::all, fs::perms::owner_all);

    auto probe = LockFile::open(sessions_ / "aa11.lock", fs::perms::owner_all);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->try_lock(), false);
    first->reset();
    EXPECT_EQ(probe->try_lock(), false);
    EXPECT_TRUE(fs::exists(sessions_ / "aa11.lock"));
    second->reset();
    EXPECT_EQ(probe->try_lock(), true);
    // The claim's end takes its lock file with it: none piles up.
    EXPECT_FALSE(fs::exists(sessions_ / "aa11.lock"));
    auto again = writer::claim_in(database_, "aa11");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(fs::exists(sessions_ / "aa11.lock"));
}

TEST_F(Writer, AnotherWritersClaimRefusesAndNamesItsProcess) {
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
    EXPECT_FALSE(fs::exists(sessions_));
}

}  // namespace
