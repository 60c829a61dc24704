/*
 * Drives the `fs_move` tool with JSON arguments against real files and checks the result or
 * failure text, the one-line view and what is on disk afterwards. The MoveTool tests go through
 * the `move` helpers, which hand the arguments to the fixture's `call<Move>`. The
 * MoveAcrossDevices tests pass by the tool and call `fs::tools::move::rename` with a source, a
 * destination and the source's metadata, since their destination lies on another file system.
 * Later expectations in a test often build on files that earlier moves left behind, so their order
 * matters.
 */
#include "extensions/fs/src/tools/move.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/change_fixture.hpp"

namespace {

using fs::tools::move::Move;
using nlohmann::json;
namespace stdfs = std::filesystem;
using testing::StartsWith;
namespace file_io = platform::file_io;

class MoveTool : public fs_test::ChangeTree {
  protected:
    Call move(const json& arguments) { return call<Move>(arguments); }
    // `overwrite` is JSON rather than a bool so that a case can pass the strings "true" and
    // "false" too. All three fields are sent every time; tests of missing or unknown fields need
    // the other overload.
    Call move(std::string_view source, std::string_view destination, json overwrite = false) {
        return move({{"source", source}, {"destination", destination}, {"overwrite", overwrite}});
    }
    // The failure expected when a path leads out of the root. `path` is the resolved location, not
    // the argument as the caller wrote it.
    std::string outside(const stdfs::path& path) {
        return fmt::format("path `{}` is outside file system root `{}`", path.native(),
                           root.native());
    }
};

// The schema is compared as dumped text, so a change of wording in a parameter's description fails
// here too.
TEST_F(MoveTool, DescribesItselfToTheModel) {
    auto info = Move(*context).info();
    EXPECT_EQ(info.name, "fs_move");
    EXPECT_EQ(info.description,
              "Moves or renames a file or directory; missing parent directories are created.");
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"destination":{"description":"Full path that the entry gets, relative to the workspace root, such as `src/new.rs` rather than `src`.","type":"string"},"overwrite":{"default":false,"description":"Replace an existing file at `destination`.","type":"boolean"},"source":{"description":"File or directory to move, relative to the workspace root; avoid absolute paths.","type":"string"}},"required":["source","destination"],"type":"object"})");
}

TEST_F(MoveTool, MovesAFileCreatingTheMissingParents) {
    write("a.txt", "a");
    auto moved = move("a.txt", "x/y/z.txt");
    EXPECT_EQ(
        moved.result.dump(),
        R"({"action":"moved","from":"a.txt","message":"Moved file `a.txt` to `x/y/z.txt`.","path":"x/y/z.txt"})");
    EXPECT_EQ(read(root / "x/y/z.txt"), "a");
    EXPECT_FALSE(stdfs::exists(root / "a.txt"));
    EXPECT_EQ(moved.view, "⇄ Move a.txt → x/y/z.txt") << "no details";

    write("src/a.rs", "");
    // A folder shared by both paths is written once before the braces; the move above shares none,
    // so it shows both paths in full.
    EXPECT_EQ(move("src/a.rs", "src/b.rs").view, "⇄ Move src/{a.rs → b.rs}");
    mkdir("dir/inner");
    EXPECT_EQ(move("dir", "renamed").result["message"], "Moved directory `dir` to `renamed`.");
    EXPECT_TRUE(stdfs::is_directory(root / "renamed/inner"));
}

// Several cases break more than one rule, and the expected text shows which check comes first. A
// refused case leaves the tree as it was, which lets all of them share one setup.
TEST_F(MoveTool, RefusesInOrder) {
    write("a.txt", "a");
    write("b.txt", "b");
    write("docs/x.md", "x");
    write("src/main.rs", "");
    struct Case {
        std::string source, destination;
        json overwrite;
        std::string failure;
    };
    for (const auto& [source, destination, overwrite, failure] : std::vector<Case>{
             {"a.txt", "./a.txt", true, "`a.txt` is already at `a.txt`"},
             {"src", "src/old/src", false, "cannot move `src` into itself"},
             {"a.txt", "a.txt/b", false, "cannot move `a.txt` into itself"},
             {"a.txt", "docs", true,
              "`docs` is an existing directory; give the full destination path, such as "
              "`docs/a.txt`"},
             {"docs", "b.txt", true, "cannot replace file `b.txt` with directory `docs`"},
             {"a.txt", "b.txt", false, "`b.txt` already exists; set overwrite to replace it"},
             {"a.txt", "b.txt", "false", "`b.txt` already exists; set overwrite to replace it"},
             {"missing", "c.txt", false, "`missing` does not exist"},
             {".", "c", false, "the file system root itself cannot be changed"},
             {"a.txt", ".", false, "the file system root itself cannot be changed"},
         }) {
        EXPECT_EQ(move(source, destination, overwrite).failure, failure)
            << source << " → " << destination;
    }
    EXPECT_FALSE(stdfs::exists(root / "src/old")) << "nothing is created for a refused move";
    EXPECT_EQ(read(root / "a.txt"), "a");
    EXPECT_EQ(read(root / "b.txt"), "b");

    // The string "true" counts as the boolean, just as "false" did in the cases above.
    auto replaced = move("a.txt", "b.txt", "true");
    EXPECT_EQ(replaced.result["message"], "Moved file `a.txt` to `b.txt`.");
    EXPECT_EQ(read(root / "b.txt"), "a");
    EXPECT_EQ(move("docs/x.md", "docs/y.md").failure, "");
}

TEST_F(MoveTool, MovesLinksAsLinks) {
    auto target = write("dir/target.txt", "t");
    stdfs::create_symlink("dir/target.txt", root / "link");
    auto moved = move("link", "links/moved");
    EXPECT_EQ(moved.result["message"], "Moved symlink `link` to `links/moved`.");
    // The link's text stays `dir/target.txt`, which no longer resolves from inside `links`. The
    // test therefore inspects the link itself instead of reading through it.
    EXPECT_TRUE(stdfs::is_symlink(root / "links/moved"));
    EXPECT_EQ(stdfs::read_symlink(root / "links/moved"), "dir/target.txt");
    EXPECT_EQ(read(target), "t");
    EXPECT_TRUE(stdfs::exists(target));

    // A link to a directory at the destination is a file, never a folder to move into.
    mkdir("folder/inside");
    mkdir("other");
    stdfs::create_symlink("folder", root / "to-folder");
    // Overwrite is off here, yet the failure is about the kinds: a directory can't replace a file
    // whatever the flag says, so that is reported before the existing destination.
    EXPECT_EQ(move("other", "to-folder").failure,
              "cannot replace file `to-folder` with directory `other`");
    write("c.txt", "c");
    EXPECT_EQ(move("c.txt", "to-folder").failure,
              "`to-folder` already exists; set overwrite to replace it");
    EXPECT_EQ(move("c.txt", "to-folder", true).failure, "");
    EXPECT_EQ(read(root / "to-folder"), "c");
    EXPECT_TRUE(stdfs::is_directory(root / "folder/inside")) << "the link's target stays";
}

TEST_F(MoveTool, ADanglingLinkAtTheDestinationIsReplacedOnlyWithOverwrite) {
    write("a.txt", "a");
    stdfs::create_symlink(base / "nowhere", root / "dangling");
    // `exists` follows links and would call this destination free. The refusal depends on looking
    // at the link itself.
    EXPECT_EQ(move("a.txt", "dangling").failure,
              "`dangling` already exists; set overwrite to replace it");
    EXPECT_EQ(move("a.txt", "dangling", true).result["path"], "dangling");
    EXPECT_FALSE(stdfs::is_symlink(root / "dangling"));
    EXPECT_EQ(read(root / "dangling"), "a");
    EXPECT_FALSE(stdfs::exists(base / "nowhere")) << "the link is replaced, not followed";

    stdfs::create_symlink("missing", root / "broken");
    // As a source, a dangling link is refused even though the path it names would lie inside the
    // root.
    EXPECT_EQ(move("broken", "b").failure,
              "cannot change symlink `broken`: its target cannot be resolved within the file "
              "system root");
}

TEST_F(MoveTool, NothingOutsideTheRootMoves) {
    auto secret = write(base / "outside/secret.txt", "s");
    write("a.txt", "a");
    stdfs::create_symlink(secret, root / "leak");
    stdfs::create_symlink(base / "outside", root / "out");
    EXPECT_EQ(move("leak", "kept").failure, outside(secret));
    // Overwrite doesn't help when the link at the destination leads to an existing file outside,
    // unlike the dangling link in the test above, which could be replaced.
    EXPECT_EQ(move("a.txt", "leak", true).failure, outside(secret));
    // `out/a.txt` doesn't exist yet, so the message names the folder that `out` leads to. For the
    // existing `out/secret.txt` below it names the file.
    EXPECT_EQ(move("a.txt", "out/a.txt").failure, outside(base / "outside"));
    EXPECT_EQ(move("a.txt", "../a.txt").failure, outside(base / "a.txt"));
    EXPECT_EQ(move("../outside/secret.txt", "s.txt").failure, outside(secret));
    EXPECT_EQ(move("out/secret.txt", "s.txt").failure, outside(secret));
    EXPECT_EQ(read(secret), "s");
    EXPECT_TRUE(stdfs::is_symlink(root / "leak"));
    EXPECT_EQ(read(root / "a.txt"), "a");
    EXPECT_FALSE(stdfs::exists(base / "a.txt"));
    EXPECT_FALSE(stdfs::exists(base / "outside/a.txt"));
}

TEST_F(MoveTool, ArgumentsThatAreNoRecordFailWithTheirMessage) {
    auto failed = move({{"source", "a.txt"}});
    EXPECT_EQ(failed.failure, "invalid fs_move parameters: missing field `destination`");
    // Without a usable pair of paths the view falls back to a general text.
    EXPECT_EQ(failed.view, "⇄ Move a path");
    EXPECT_EQ(move({{"source", "a"}, {"destination", "b"}, {"force", true}}).failure,
              "invalid fs_move parameters: force: unknown field `force`, expected one of "
              "`source`, `destination`, `overwrite`");
    write("a.txt", "a");
    // An array gives the fields by position, source and then destination; the absent third one
    // takes its default, false.
    EXPECT_EQ(move(json::array({"a.txt", "b.txt"})).result["path"], "b.txt");
}

// The copy fallback across file systems, from the temporary folder to /dev/shm.
class MoveAcrossDevices : public fs_test::TempTree {
  protected:
    void SetUp() override {
        // The base class goes first because `other` takes its folder name from `base`.
        TempTree::SetUp();
        other = stdfs::path("/dev/shm") / base.filename();
        std::error_code code;
        stdfs::create_directories(other, code);
        if (code) GTEST_SKIP() << "no /dev/shm to move to";
        auto probe = write(base / "probe", "p");
        // Only a real rename tells whether the copy fallback would be reached. Success means a
        // single file system, and any other error says nothing about it, so both skip the tests.
        stdfs::rename(probe, other / "probe", code);
        if (code != std::errc::cross_device_link) {
            GTEST_SKIP() << "/dev/shm is on the same file system as " << base;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // `other` lies outside `base`, so it is removed separately. It is still empty if setup
        // stopped early, and the error code keeps a failed removal from throwing.
        if (!other.empty()) stdfs::remove_all(other, ignored);
        TempTree::TearDown();
    }
    stdfs::path other;
};

TEST_F(MoveAcrossDevices, CopiesAFileAndRemovesTheSource) {
    auto source = write("a.txt", "content");
    // An explicit mode shows below that the copy takes its permissions from the source rather than
    // from the defaults for new files.
    stdfs::permissions(source, stdfs::perms(0640));
    // Taken before the move, as the source is gone afterwards.
    auto metadata = file_io::metadata(source, false).value();
    // A link at the destination is replaced, never written through.
    stdfs::create_symlink(base / "target", other / "a.txt");
    ASSERT_TRUE(fs::tools::move::rename(source, other / "a.txt", metadata));
    EXPECT_FALSE(stdfs::exists(source));
    EXPECT_FALSE(stdfs::is_symlink(other / "a.txt"));
    EXPECT_EQ(read(other / "a.txt"), "content");
    EXPECT_EQ(stdfs::status(other / "a.txt").permissions(), stdfs::perms(0640));
    // The link named this path, which never existed; writing through the link would have created
    // it.
    EXPECT_FALSE(stdfs::exists(base / "target"));
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(other))
        names.push_back(entry.path().filename());
    EXPECT_THAT(names, testing::ElementsAre("a.txt")) << "no temporary file left";
}

// For anything but a regular file the caller gets the system's own cross-device error, and the
// source stays in place.
TEST_F(MoveAcrossDevices, NeverCopiesDirectoriesOrLinks) {
    auto directory = mkdir("dir");
    auto moved = fs::tools::move::rename(directory, other / "dir",
                                         file_io::metadata(directory, false).value());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "Invalid cross-device link (os error 18)");
    EXPECT_TRUE(stdfs::is_directory(directory));

    stdfs::create_symlink("dir", root / "link");
    auto link = fs::tools::move::rename(root / "link", other / "link",
                                        file_io::metadata(root / "link", false).value());
    ASSERT_FALSE(link);
    EXPECT_TRUE(stdfs::is_symlink(root / "link"));
}

}  // namespace
