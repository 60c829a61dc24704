#include "extensions/pdf/src/context.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/pdf/tests/fixtures.hpp"

namespace pdf::context {
namespace {

namespace stdfs = std::filesystem;
using pdf::testing::Workspace;

TEST(ContextTest, RootMustExistAndBeAFolder) {
    Workspace workspace;
    auto missing = Context::create(workspace.root() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    workspace.write("file.pdf", "x");
    stdfs::create_symlink(workspace.root() / "file.pdf", workspace.root() / "link");
    auto file = Context::create(workspace.root() / "link");
    ASSERT_FALSE(file);
    EXPECT_EQ(
        file.error().message(),
        "PDF tools root `" + (workspace.root() / "file.pdf").string() + "` is not a directory");

    auto context = Context::create(workspace.root() / "." / "");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->root(), workspace.root());
    EXPECT_EQ(context->limit(), std::chrono::seconds(60));
}

TEST(ContextTest, ResolvesFilesInsideTheWorkspace) {
    Workspace workspace;
    workspace.write("docs/report.pdf", "x");
    workspace.write("a\\b.pdf", "x");
    workspace.write("sub/x.pdf", "x");
    stdfs::create_symlink("report.pdf", workspace.root() / "docs/alias.pdf");

    const std::pair<std::string, std::string> cases[] = {
        {"docs/report.pdf", "docs/report.pdf"},
        {"./docs//report.pdf", "docs/report.pdf"},
        {"docs/../docs/report.pdf", "docs/report.pdf"},
        {"missing/../docs/report.pdf", "docs/report.pdf"},
        {(workspace.root() / "docs/report.pdf").string(), "docs/report.pdf"},
        {"docs/alias.pdf", "docs/report.pdf"},
        // Only "/" separates names: a backslash belongs to the name.
        {"a\\b.pdf", "a\\b.pdf"},
    };
    for (const auto& [text, label] : cases) {
        auto resolved = workspace.context().resolve(text);
        ASSERT_TRUE(resolved) << text << ": " << resolved.error();
        EXPECT_EQ(resolved->label, label) << text;
        EXPECT_EQ(resolved->path, workspace.root() / label) << text;
    }
}

TEST(ContextTest, RefusesWhatIsMissingOutsideOrNotAFile) {
    Workspace workspace;
    Workspace elsewhere;
    workspace.write("docs/report.pdf", "x");
    workspace.write("sub/x.pdf", "x");
    auto outside = elsewhere.write("other.pdf", "x");
    stdfs::create_symlink(outside, workspace.root() / "escape.pdf");
    stdfs::create_symlink("loop", workspace.root() / "loop");
    // A sibling whose name starts with the root's name is not inside it.
    auto sibling = workspace.root().string() + "2";
    stdfs::create_directories(sibling);
    std::ofstream(sibling + "/x.pdf") << "x";

    auto root = workspace.root().string();
    auto relative_outside = "../" + outside.parent_path().filename().string() + "/other.pdf";
    const std::pair<std::string, std::string> cases[] = {
        {"missing.pdf", "`missing.pdf` does not exist"},
        {"sub\\x.pdf", "`sub\\x.pdf` does not exist"},
        {"docs/report.pdf/x", "`docs/report.pdf/x` does not exist"},
        {"../nope.pdf", "`../nope.pdf` does not exist"},
        {outside.string(), "`" + outside.string() + "` is outside the workspace `" + root + "`"},
        {relative_outside, "`" + relative_outside + "` is outside the workspace `" + root + "`"},
        {"escape.pdf", "`escape.pdf` is outside the workspace `" + root + "`"},
        {sibling + "/x.pdf", "`" + sibling + "/x.pdf` is outside the workspace `" + root + "`"},
        {"docs", "`docs` is not a file"},
        {".", "`.` is not a file"},
        {"loop", "failed to open `loop`: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [text, message] : cases) {
        auto resolved = workspace.context().resolve(text);
        ASSERT_FALSE(resolved) << text;
        EXPECT_EQ(resolved.error(), message);
    }
    stdfs::remove_all(sibling);
}

TEST(ContextTest, LocateFallsBackToTheTextAsWritten) {
    Workspace workspace;
    workspace.write("docs/report.pdf", "x");
    EXPECT_EQ(workspace.context().locate("./docs/report.pdf"),
              std::pair(std::string("docs/report.pdf"),
                        std::optional(workspace.root() / "docs/report.pdf")));
    EXPECT_EQ(workspace.context().locate("missing.pdf"),
              std::pair(std::string("missing.pdf"), std::optional<stdfs::path>()));
}

}  // namespace
}  // namespace pdf::context
