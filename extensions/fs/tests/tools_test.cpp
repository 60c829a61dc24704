#include "extensions/fs/src/tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;
namespace stdfs = std::filesystem;
namespace tools = fs::tools;

class ToolsTest : public fs_test::TempTree {
  protected:
    std::vector<std::string> names(const stdfs::path& directory) {
        std::vector<std::string> result;
        for (const auto& entry : stdfs::directory_iterator(directory)) {
            result.push_back(entry.path().filename().native());
        }
        return result;
    }
};

TEST_F(ToolsTest, ReplaceFileKeepsNameAndPermissionsAndLeavesNoTemporaryFile) {
    auto file = write("a.txt", "old content that is longer");
    stdfs::permissions(file, stdfs::perms(0640));
    ASSERT_TRUE(tools::replace_file(file, std::string("new\0bytes", 9)));
    EXPECT_EQ(read(file), std::string("new\0bytes", 9));
    EXPECT_EQ(stdfs::status(file).permissions(), stdfs::perms(0640));
    EXPECT_THAT(names(root), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, ReplaceFileThroughALinkReplacesItsTarget) {
    auto file = write("dir/target.txt", "old");
    stdfs::create_symlink("dir/target.txt", root / "link");
    ASSERT_TRUE(tools::replace_file(root / "link", "new"));
    EXPECT_TRUE(stdfs::is_symlink(root / "link"));
    EXPECT_EQ(read(file), "new");
    EXPECT_THAT(names(root / "dir"), ElementsAre("target.txt"));
}

TEST_F(ToolsTest, ReplaceFileRefusesWhatCannotBeWritten) {
    auto missing = tools::replace_file(root / "missing", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto directory = tools::replace_file(mkdir("dir"), "x");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
}

TEST_F(ToolsTest, ReplaceFileRefusesAReadOnlyFileBeforeAnyTemporaryFile) {
    KORVEL_UNPRIVILEGED();
    auto file = write("a.txt", "old");
    stdfs::permissions(file, stdfs::perms(0444));
    auto result = tools::replace_file(file, "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Permission denied (os error 13)");
    EXPECT_EQ(result.error().kind(), fs::io::Kind::PermissionDenied);
    EXPECT_EQ(read(file), "old");
    EXPECT_THAT(names(root), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, ReplaceFileWritesInPlaceWhereNoFileMayBeCreated) {
    KORVEL_UNPRIVILEGED();
    auto file = write("locked/a.txt", "old content");
    stdfs::permissions(root / "locked", stdfs::perms(0555));
    ASSERT_TRUE(tools::replace_file(file, "new"));
    EXPECT_EQ(read(file), "new");
    EXPECT_THAT(names(root / "locked"), ElementsAre("a.txt"));
}

TEST_F(ToolsTest, CreateParentAndRemoveIfExists) {
    ASSERT_TRUE(tools::create_parent(root / "a/b/c.txt"));
    EXPECT_TRUE(stdfs::is_directory(root / "a/b"));
    EXPECT_FALSE(stdfs::exists(root / "a/b/c.txt"));
    EXPECT_TRUE(tools::create_parent(root / "a/b/c.txt")) << "existing folders are no error";
    EXPECT_TRUE(tools::create_parent("c.txt"));

    auto file = write("gone.txt", "x");
    EXPECT_TRUE(tools::remove_if_exists(file));
    EXPECT_FALSE(stdfs::exists(file));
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
    auto missing = tools::located(context, "notes/y.txt", context.resolve_existing("notes/y.txt"));
    EXPECT_EQ(missing.display, "notes/y.txt");
    EXPECT_EQ(missing.path, std::nullopt);
}

TEST(ToolViews, MetaSpansAreDimTextsBetweenDots) {
    core::Style dim{.dim = true};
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
    EXPECT_EQ(extension_common::view::text(changed.counts), "+1 −1");
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "line\n";
    auto long_diff = tools::file_diff("", many);
    ASSERT_EQ(long_diff.rows.size(), 17u) << "16 rows, then the count of the rest";
    EXPECT_NE(extension_common::view::text(long_diff.rows.back()).find("24 more lines"),
              std::string::npos);
}

}  // namespace
