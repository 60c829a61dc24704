/*
 * Runs the delete tool on a real workspace and checks three things together: the answer, the
 * rendered view and what is left on disk. Failures matter as much as deletions, since a refused
 * call must leave files, links and their targets in place. Calls go through the fixture's `call`,
 * which makes a fresh tool each time, so no tool state passes from one deletion to the next.
 */
#include "extensions/fs/src/tools/delete.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/change_fixture.hpp"

namespace {

using fs::tools::delete_::Delete;
using nlohmann::json;
namespace stdfs = std::filesystem;

class DeleteTool : public fs_test::ChangeTree {
  protected:
    Call erase_with(const json& arguments) { return call<Delete>(arguments); }
    // `recursive` is JSON rather than a bool so that a test can send another type, such as the
    // string "true". It is sent even when false; `erase_with` is the way to leave it out.
    Call erase(std::string_view path, json recursive = false) {
        return erase_with({{"path", path}, {"recursive", recursive}});
    }
};

TEST_F(DeleteTool, DescribesItselfToTheModel) {
    auto info = Delete(*context).info();
    EXPECT_EQ(info.name, "fs_delete");
    EXPECT_EQ(info.description,
              "Deletes a file, symlink, or directory; a symlink is deleted without its target.");
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"path":{"description":"Path relative to the workspace root, such as `src/main.rs`; avoid absolute paths.","type":"string"},"recursive":{"default":false,"description":"Delete a directory that is not empty with everything in it.","type":"boolean"}},"required":["path"],"type":"object"})");
}

TEST_F(DeleteTool, DeletesAFile) {
    write("a.txt", "a");
    auto deleted = erase("./a.txt");
    // The comparison with a string relies on nlohmann's `json` keeping object keys in alphabetical
    // order. The path comes back folded, without its "./".
    EXPECT_EQ(deleted.result.dump(),
              R"({"action":"deleted","message":"Deleted file `a.txt`.","path":"a.txt"})");
    EXPECT_EQ(deleted.view, "✗ Delete a.txt") << "no detail spans";
    EXPECT_FALSE(stdfs::exists(root / "a.txt"));
}

TEST_F(DeleteTool, DeletesALinkWithoutItsTarget) {
    write("dir/inner.txt", "i");
    stdfs::create_symlink("dir", root / "to-dir");
    write("file.txt", "f");
    stdfs::create_symlink("file.txt", root / "to-file");
    // Even with `recursive` set, a link to a directory is removed as a single entry; walking
    // through it would delete "inner.txt".
    EXPECT_EQ(erase("to-dir", true).result["message"], "Deleted symlink `to-dir`.");
    EXPECT_EQ(erase("to-file").result["message"], "Deleted symlink `to-file`.");
    // `symlink_status` looks at the link itself. A plain `exists` follows it, and would also be
    // false for a link left behind after its target was lost.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root / "to-dir")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root / "to-file")));
    EXPECT_EQ(read(root / "dir/inner.txt"), "i");
    EXPECT_EQ(read(root / "file.txt"), "f");
}

TEST_F(DeleteTool, DirectoriesAreDeletedEmptyOrWhenAsked) {
    mkdir("empty");
    auto empty = erase("empty");
    EXPECT_EQ(empty.result["message"], "Deleted empty directory `empty`.");
    EXPECT_EQ(empty.view, "✗ Delete empty · empty");
    EXPECT_FALSE(stdfs::exists(root / "empty"));

    write("d/a/b.txt", "b");
    write("d/c.txt", "c");
    // Without `recursive` the call fails before anything is removed, so the same tree serves for
    // the next call.
    EXPECT_EQ(erase("d").failure,
              "directory `d` is not empty; set recursive to delete it with everything in it");
    EXPECT_TRUE(stdfs::exists(root / "d/a/b.txt"));
    // The string "true" is accepted as the boolean. The count covers everything below "d" but not
    // "d" itself: "a", "a/b.txt" and "c.txt" make 3.
    auto all = erase("d", "true");
    EXPECT_EQ(
        all.result.dump(),
        R"({"action":"deleted","message":"Deleted directory `d` and the 3 entries in it.","path":"d"})");
    EXPECT_EQ(all.view, "✗ Delete d · 3 entries");
    EXPECT_FALSE(stdfs::exists(root / "d"));

    // A single entry needs the singular in the message.
    write("one/x", "x");
    EXPECT_EQ(erase("one", true).result["message"],
              "Deleted directory `one` and the 1 entry in it.");
}

TEST_F(DeleteTool, LinksInsideADeletedTreeAreCountedOnceAndNotFollowed) {
    write(base / "outside/keep/a.txt", "a");
    write(base / "outside/b.txt", "b");
    write("d/x.txt", "x");
    stdfs::create_symlink(base / "outside", root / "d/to-outside");
    stdfs::create_symlink(base / "outside/b.txt", root / "d/to-file");
    // Counted while the tree still exists: "x.txt" and the two links make 3. Following
    // "to-outside" would add "keep", "keep/a.txt" and "b.txt" and give 6.
    EXPECT_EQ(fs::tools::delete_::count_entries(root / "d").value(), 3u);
    EXPECT_EQ(erase("d", true).result["message"], "Deleted directory `d` and the 3 entries in it.");
    EXPECT_FALSE(stdfs::exists(root / "d"));
    EXPECT_EQ(read(base / "outside/keep/a.txt"), "a");
    EXPECT_EQ(read(base / "outside/b.txt"), "b");
}

// Refusals name the place a path leads to, so "leak" and "out/secret.txt" give the same message.
// The dangling link has a message of its own, because there is no resolved target to compare with
// the root.
TEST_F(DeleteTool, NothingOutsideTheRootIsDeleted) {
    auto secret = write(base / "outside/secret.txt", "s");
    stdfs::create_symlink(secret, root / "leak");
    stdfs::create_symlink(base / "outside", root / "out");
    stdfs::create_symlink(base / "nowhere", root / "dangling");
    auto outside = [&](const stdfs::path& path) {
        return fmt::format("path `{}` is outside file system root `{}`", path.native(),
                           root.native());
    };
    struct Case {
        std::string path;
        std::string failure;
    };
    for (const auto& [path, failure] : std::vector<Case>{
             {".", "the file system root itself cannot be changed"},
             {"src/..", "the file system root itself cannot be changed"},
             {"missing.txt", "`missing.txt` does not exist"},
             {"leak", outside(secret)},
             {"out", outside(base / "outside")},
             {"out/secret.txt", outside(secret)},
             {"../outside", outside(base / "outside")},
             {"dangling",
              "cannot change symlink `dangling`: its target cannot be resolved within the file "
              "system root"},
         }) {
        // `recursive` is set so that a refusal cannot come from a directory merely not being
        // empty.
        EXPECT_EQ(erase(path, true).failure, failure) << path;
    }
    EXPECT_EQ(read(secret), "s");
    // `is_symlink` does not follow the link, so it holds for the dangling one too.
    EXPECT_TRUE(stdfs::is_symlink(root / "leak"));
    EXPECT_TRUE(stdfs::is_symlink(root / "out"));
    EXPECT_TRUE(stdfs::is_symlink(root / "dangling"));
}

TEST_F(DeleteTool, ArgumentsThatAreNoRecordFailWithTheirMessage) {
    auto failed = erase_with({{"recursive", true}});
    // Without a path the header still has to be rendered, and "a path" stands in for the name.
    EXPECT_EQ(failed.failure, "invalid fs_delete parameters: missing field `path`");
    EXPECT_EQ(failed.view, "✗ Delete a path");
    write("a.txt", "a");
    // An array is read as the fields in order: its one element becomes `path`, and `recursive`
    // takes its default, false.
    EXPECT_EQ(erase_with(json::array({"a.txt"})).result["path"], "a.txt");
}

TEST_F(DeleteTool, ATreeThatCannotBeListedIsLeftWhole) {
    KORVEL_UNPRIVILEGED();
    write("d/locked/x.txt", "x");
    write("d/y.txt", "y");
    // Mode 0300 allows entering and changing the directory but not listing it. The tree has to be
    // listed before the first removal; otherwise "y.txt" could be gone by the time the error
    // appears.
    stdfs::permissions(root / "d/locked", stdfs::perms(0300));
    EXPECT_EQ(erase("d", true).failure, "Permission denied (os error 13)");
    // The check above is an EXPECT, which does not end the test, so the permissions are restored
    // even when it fails. A directory that cannot be listed could not be removed with its
    // contents.
    stdfs::permissions(root / "d/locked", stdfs::perms(0700));
    EXPECT_EQ(read(root / "d/locked/x.txt"), "x");
    EXPECT_EQ(read(root / "d/y.txt"), "y");
}

}  // namespace
