/*
 * Tests the helpers the file tools share: writing and reading files without following links,
 * creating parents, removing files, and building the styled titles and diffs. The file tests work
 * on real files under `root` and check the folder's entries as well as the content, since a write
 * that goes through a temporary file must not leave it behind. Errors are compared by their full
 * message, including the system's error number.
 */
#include "extensions/fs/src/tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"
#include "platform/terminal.hpp"
#include "platform/tests/limited_child.hpp"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;
namespace stdfs = std::filesystem;
namespace tools = fs::tools;

class ToolsTest : public fs_test::TempTree {
  protected:
    // Lists each entry of the folder, hidden ones too, so a leftover temporary file shows up under
    // whatever name it has. The order of a directory iterator is unspecified, so lists of several
    // names are compared without order.
    std::vector<std::string> names(const stdfs::path& directory) {
        std::vector<std::string> result;
        for (const auto& entry : stdfs::directory_iterator(directory)) {
            result.push_back(entry.path().filename().native());
        }
        return result;
    }
};

TEST_F(ToolsTest, WriteFileKeepsNameAndPermissionsAndLeavesNoTemporaryFile) {
    auto file = write("a.txt", "old content that is longer");
    stdfs::permissions(file, stdfs::perms(0640));
    // The length is given because a string built from the literal alone would end at the zero
    // byte. The new content is shorter than the old, so an old tail left in the file would be
    // noticed.
    ASSERT_TRUE(tools::write_file(file, std::string("new\0bytes", 9)));
    EXPECT_EQ(read(file), std::string("new\0bytes", 9));
    EXPECT_EQ(stdfs::status(file).permissions(), stdfs::perms(0640));
    // Permissions that are passed in win over those the file already has.
    ASSERT_TRUE(tools::write_file(file, "given", stdfs::perms(0604)));
    EXPECT_EQ(stdfs::status(file).permissions(), stdfs::perms(0604));
    EXPECT_THAT(names(root), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, WriteFileCreatesANewFileWithTheUsualPermissions) {
    ASSERT_TRUE(tools::write_file(root / "new.txt", "fresh"));
    EXPECT_EQ(read(root / "new.txt"), "fresh");
    auto mode = stdfs::status(root / "new.txt").permissions();
    // The bits for group and others depend on the umask of the process, so only the owner's read
    // and write bits and the absence of execute bits are checked.
    EXPECT_EQ(mode & stdfs::perms(0600), stdfs::perms(0600));
    EXPECT_EQ(mode & stdfs::perms(0111), stdfs::perms::none);
    ASSERT_TRUE(tools::write_file(root / "moved.txt", "x", stdfs::perms(0751)));
    EXPECT_EQ(stdfs::status(root / "moved.txt").permissions(), stdfs::perms(0751));
    EXPECT_THAT(names(root), UnorderedElementsAre("new.txt", "moved.txt"));
}

// The path given was resolved: a link there, or above it, was put in since.
TEST_F(ToolsTest, WriteFileRefusesALinkAtThePathOrAboveIt) {
    auto outside = write("outside/target.txt", "old");
    stdfs::create_symlink(outside, root / "link");
    stdfs::create_symlink(root / "outside", root / "folder");
    // The link itself must survive and its target keep the old content: neither following the link
    // nor replacing it by a file is accepted.
    auto link = tools::write_file(root / "link", "new");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(),
              fmt::format("`{}` was replaced by a link while it was being written",
                          (root / "link").native()));
    // Here the last part of the path is an ordinary file and the link is the folder above it, so
    // looking at the final name alone would not notice it.
    auto above = tools::write_file(root / "folder/target.txt", "new");
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().message(),
              fmt::format("a folder above `{}` was replaced by a link while it was being written",
                          (root / "folder/target.txt").native()));
    EXPECT_TRUE(stdfs::is_symlink(root / "link"));
    EXPECT_EQ(read(outside), "old");
    // The refusal has to come without a temporary file being left in the folder behind the link.
    EXPECT_THAT(names(root / "outside"), ElementsAre("target.txt"));
}

// The tools read a path resolved through its links: a link on it now was swapped in since.
TEST_F(ToolsTest, ReadFileDoesNotReadThroughALinkAtOrAboveTheResolvedPath) {
    auto outside = write("outside/secret.txt", "secret");
    stdfs::create_symlink(outside, root / "link");
    // The second argument is the name used in messages, so the error shows `link` and not the full
    // path.
    auto link = tools::read_file(root / "link", "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(), "`link` was replaced by a link while it was being read");
    stdfs::create_directory_symlink(outside.parent_path(), root / "folder");
    auto above = tools::read_file(root / "folder/secret.txt", "folder/secret.txt");
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().message(),
              "a folder above `folder/secret.txt` was replaced by a link while it was being read");
    // The same file read by its direct path succeeds, which shows that the links caused the two
    // refusals.
    EXPECT_EQ(tools::read_file(outside, "secret.txt"), "secret");
}

TEST_F(ToolsTest, WriteFileRefusesWhatCannotBeWritten) {
    // `write_file` does not create missing folders; `create_parent` is there for that.
    auto missing = tools::write_file(root / "missing/a.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto directory = tools::write_file(mkdir("dir"), "x");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

TEST_F(ToolsTest, WriteFileRefusesAReadOnlyFileBeforeAnyTemporaryFile) {
    // Permission bits do not hold back root, so the refusal below can be expected only of an
    // ordinary user.
    KORVEL_UNPRIVILEGED();
    auto file = write("a.txt", "old");
    stdfs::permissions(file, stdfs::perms(0444));
    // Replacing a file by a rename needs write permission on its folder, not on the file. Without
    // a check of the file itself, the new content would therefore take the place of a read-only
    // file.
    auto result = tools::write_file(file, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Permission denied (os error 13)");
    EXPECT_EQ(result.error().kind(), fs::io::Kind::PermissionDenied);
    EXPECT_EQ(read(file), "old");
    EXPECT_THAT(names(root), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, WriteFileWritesInPlaceWhereNoFileMayBeCreated) {
    KORVEL_UNPRIVILEGED();
    auto file = write("locked/a.txt", "old content");
    // The folder may be entered and listed but takes no new entry, which rules out a temporary
    // file. The existing file can still be opened for writing, so the content goes straight into
    // it.
    stdfs::permissions(root / "locked", stdfs::perms(0555));
    ASSERT_TRUE(tools::write_file(file, "new"));
    EXPECT_EQ(read(file), "new");
    EXPECT_THAT(names(root / "locked"), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, WriteFileInPlaceThatFailsSaysSoAndNamesTheFile) {
    KORVEL_UNPRIVILEGED();
    auto file = write("locked/a.txt", "old");
    stdfs::permissions(root / "locked", stdfs::perms(0555));
    // The 14 bytes of the new content go past the limit of 4, so the write fails midway. The 3
    // bytes of the old content fit, which lets it be put back under the same limit. The lambda's
    // text comes back as `end.output`.
    auto end = platform::tests::run_limited(4, [&] {
        // A write past the file size limit raises a signal that ends the process by default. It
        // has to be ignored for the write to return an error that `write_file` can handle.
        platform::terminal::ignore_write_signals();
        auto written = tools::write_file(file, "new and longer");
        return written ? std::string("written") : written.error().message();
    });
    EXPECT_EQ(end.output,
              fmt::format("`{}` was written in place, as its folder takes no new file, and the "
                          "write failed, so its old content was put back: File too large (os "
                          "error 27)",
                          file.native()));
    EXPECT_EQ(read(file), "old");
    EXPECT_THAT(names(root / "locked"), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, CreateParentAndRemoveIfExists) {
    ASSERT_TRUE(tools::create_parent(root / "a/b/c.txt"));
    EXPECT_TRUE(stdfs::is_directory(root / "a/b"));
    EXPECT_FALSE(stdfs::exists(root / "a/b/c.txt"));
    EXPECT_TRUE(tools::create_parent(root / "a/b/c.txt")) << "existing folders are no error";
    // A bare file name has an empty parent path, which must count as nothing to create.
    EXPECT_TRUE(tools::create_parent("c.txt"));

    auto file = write("gone.txt", "x");
    EXPECT_TRUE(tools::remove_if_exists(file));
    EXPECT_FALSE(stdfs::exists(file));
    // The file is already gone, and that is the state asked for, so the second removal succeeds
    // too.
    EXPECT_TRUE(tools::remove_if_exists(file));
    auto directory = tools::remove_if_exists(root / "a");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

TEST_F(ToolsTest, LocatedShowsTheResolvedPathOrTheTextAsWritten) {
    auto context = fs::context::Context::create(root).value();
    write("notes/x.txt", "x");
    auto found =
        tools::located(context, "./notes/x.txt", context.resolve_existing("./notes/x.txt"));
    EXPECT_EQ(found.display, "notes/x.txt");
    EXPECT_EQ(found.path, root / "notes/x.txt");
    // Resolving fails for a missing file, so there is no path, and the display falls back to the
    // text as it was given.
    auto missing = tools::located(context, "notes/y.txt", context.resolve_existing("notes/y.txt"));
    EXPECT_EQ(missing.display, "notes/y.txt");
    EXPECT_EQ(missing.path, std::nullopt);
}

TEST(ToolViews, MetaSpansAreDimTextsBetweenDots) {
    core::Style dim{.dim = true};
    // Empty parts are dropped before the dots are placed; otherwise two dots would stand side by
    // side between `a` and `c`.
    EXPECT_EQ(tools::meta_spans({"a", "", "c"}),
              (core::Spans{core::Span::text("a", dim), core::Span::text(" · ", dim),
                           core::Span::text("c", dim)}));
    EXPECT_EQ(tools::meta_spans({"", ""}), core::Spans{});
}

TEST(ToolViews, PathTitleShowsThePathAfterTheText) {
    auto title = tools::path_title(U'≡', "Read", "src/main.rs", std::nullopt);
    EXPECT_EQ(title.text, "Read");
    EXPECT_EQ(title.icon, U'≡');
    ASSERT_FALSE(title.spans.empty());
    EXPECT_EQ(title.spans.front(), core::Span::text(" "));
    EXPECT_EQ(extension_common::view::text(title.spans), " src/main.rs");
}

TEST(ToolViews, FileDiffCountsChangedLines) {
    auto created = tools::file_diff("", "a\nb\nc\n");
    EXPECT_EQ(extension_common::view::text(created.counts), "+3");
    EXPECT_EQ(created.rows.size(), 3u);
    auto changed = tools::file_diff("a\nb\nc\n", "a\nB\nc\n");
    // A changed line counts once as added and once as removed.
    EXPECT_EQ(extension_common::view::text(changed.counts), "+1 −1");
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "line\n";
    auto long_diff = tools::file_diff("", many);
    // 40 added lines give 16 rows and one more that names the remaining 40 - 16 = 24. The size is
    // asserted because `back()` below needs a row to exist.
    ASSERT_EQ(long_diff.rows.size(), 17u) << "16 rows, then the count of the rest";
    EXPECT_NE(extension_common::view::text(long_diff.rows.back()).find("24 more lines"),
              std::string::npos);
}

}  // namespace
