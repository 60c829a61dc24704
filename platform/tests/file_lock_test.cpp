/*
 * Runs lock files against real folders: creation with the given mode, failure where the folder is
 * missing, and exclusion between handles. Each test makes its own TempDir, whose destructor
 * removes the folder even when an ASSERT returns early. Exclusion is tried between handles of one
 * process, so a lock has to belong to the open handle, not to the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/file_lock.hpp"

namespace fs = std::filesystem;
using platform::file_lock::LockFile;

namespace {

struct TempDir {
    fs::path path =
        fs::temp_directory_path() /
        ("korvel-lock-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(FileLock, CreatesWithModeAndKeepsContents) {
    TempDir dir;
    auto path = dir.path / "a.lock";
    {
        auto file = LockFile::open(path, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(file.has_value());
    }
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(path) << "kept";
    // An open that truncated would leave 0 bytes here, not the 4 of "kept".
    ASSERT_TRUE(LockFile::open(path, fs::perms::owner_all).has_value());
    EXPECT_EQ(fs::file_size(path), 4u);
}

TEST(FileLock, MissingFolderFailsToOpen) {
    TempDir dir;
    auto file = LockFile::open(dir.path / "none" / "a.lock", fs::perms::owner_all);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), std::errc::no_such_file_or_directory);
}

TEST(FileLock, HandlesExcludeEachOtherUntilClosed) {
    TempDir dir;
    auto path = dir.path / "a.lock";
    auto first = LockFile::open(path, fs::perms::owner_all);
    auto second = LockFile::open(path, fs::perms::owner_all);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->try_lock(), true);
    EXPECT_EQ(second->try_lock(), false);

    // lock() blocks, so it runs on its own thread; still unfinished after 100 ms, it is waiting
    // for the first handle.
    auto waiter = std::async(std::launch::async, [&] { return second->lock().has_value(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    { LockFile released = std::move(*first); }
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    auto third = LockFile::open(path, fs::perms::owner_all);
    // The second handle still holds the lock, although the thread that took it has ended.
    EXPECT_EQ(third->try_lock(), false);
}
