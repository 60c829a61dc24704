/*
 * Tries the file helpers on a real temporary folder that is made for each test and removed after
 * it. Folder creation returns a failure only when there is one, so an empty result is success.
 * Exclusive creation tells three results apart: true for a new file, false for a name already
 * taken, and an error for anything else. The privacy check answers with a plain yes or no.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using fs::perms;

class Files : public testing::Test {
  protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() / ("korvel-files-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

// Masks off the file type and follows links, so a link would give the bits of its target.
perms bits(const fs::path& path) {
    return fs::status(path).permissions() & perms::all;
}

TEST_F(Files, CreatesEveryMissingFolderWithTheMode) {
    auto folder = root_ / "a" / "b" / "c";
    EXPECT_FALSE(platform::files::create_directories(folder, perms::owner_all));
    for (auto p : {root_ / "a", root_ / "a" / "b", folder})
        EXPECT_EQ(bits(p), perms::owner_all);
    // Folders that already exist count as success, so the call can be repeated.
    EXPECT_FALSE(platform::files::create_directories(folder, perms::owner_all)) << "exists";
}

TEST_F(Files, AFileInTheWayOfAFolderFails) {
    std::ofstream(root_ / "file") << "x";
    // The failure names the folder whose creation failed, not the one asked for.
    auto failed = platform::files::create_directories(root_ / "file" / "sub", perms::owner_all);
    ASSERT_TRUE(failed);
    // Creation starts from the top: "file" exists but is no folder, so "sub" is never reached.
    EXPECT_EQ(failed->folder, root_ / "file");
    EXPECT_EQ(failed->error, std::errc::file_exists);
    auto direct = platform::files::create_directories(root_ / "file", perms::owner_all);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->error, std::errc::file_exists);
}

TEST_F(Files, ExclusiveCreationNeverTouchesAnExistingFile) {
    auto file = root_ / "db";
    auto mode = perms::owner_read | perms::owner_write;
    EXPECT_EQ(platform::files::create_exclusive(file, mode), true);
    EXPECT_EQ(bits(file), mode);
    EXPECT_EQ(fs::file_size(file), 0u);
    std::ofstream(file) << "content";
    EXPECT_EQ(platform::files::create_exclusive(file, mode), false);
    // Still the 7 bytes of "content": the refused call did not truncate the file.
    EXPECT_EQ(fs::file_size(file), 7u);
    EXPECT_EQ(platform::files::create_exclusive(root_, mode), false) << "a folder exists too";
    auto missing = platform::files::create_exclusive(root_ / "none" / "db", mode);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(Files, OnlyAPathOfOurOwnThatOthersCannotWriteIsPrivate) {
    auto file = root_ / "claude";
    std::ofstream(file) << "x";
    fs::permissions(file, perms::owner_all);
    EXPECT_TRUE(platform::files::private_to_user(file));
    // Each bit is added alone to an otherwise private file, so either is enough to refuse it.
    for (auto writable : {perms::group_write, perms::others_write}) {
        fs::permissions(file, perms::owner_all | writable);
        EXPECT_FALSE(platform::files::private_to_user(file));
    }
    fs::permissions(file, perms::owner_all);
    // A link is judged itself (links are writable by all), never what it points at.
    fs::create_symlink(file, root_ / "link");
    EXPECT_FALSE(platform::files::private_to_user(root_ / "link"));
    // A path that cannot be examined counts as not private.
    EXPECT_FALSE(platform::files::private_to_user(root_ / "missing"));
}

}  // namespace
