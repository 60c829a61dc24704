/*
 * Tests how paths given as text are turned into paths inside the workspace root, on a real
 * directory tree with links. Resolution has two stages: a lexical one that folds "." and ".."
 * without asking the disk, and one that follows links and checks where they lead. The resolving
 * methods differ in what they demand: an existing target, a place to write that may not exist yet,
 * or the entry itself with a final link left unfollowed. The tests compare whole messages and
 * error kinds, so both are part of the contract.
 */
#include "extensions/fs/src/context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::context::Context;
using fs::io::Kind;
namespace stdfs = std::filesystem;

// Adds a small source tree inside the root and a folder beside it, under the same `base`, which
// serves as the forbidden target for links and climbing paths.
class ContextTest : public fs_test::WorkspaceTree {
  protected:
    void SetUp() override {
        WorkspaceTree::SetUp();
        write("src/main.rs", "fn main() {}\n");
        write("a.txt", "a\n");
        stdfs::create_directories(base / "outside");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a test starts.
        std::ofstream(base / "outside" / "secret.txt") << "secret\n";
    }

    // `path` is the place that was reached, not the text that was asked for: for a link it is the
    // link's target.
    std::string outside_message(const stdfs::path& path) const {
        return "path `" + path.native() + "` is outside file system root `" + root.native() + "`";
    }
};

TEST_F(ContextTest, CreateCanonicalisesTheRootAndRefusesFilesAndMissingFolders) {
    // The alias points to the root, and the context must report the real directory. Later checks
    // compare resolved paths with the root, which would fail for an alias.
    stdfs::create_directory_symlink(root, base / "alias");
    EXPECT_EQ(Context::create(base / "alias")->root(), root);
    auto file = Context::create(root / "a.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(),
              "file system root `" + (root / "a.txt").native() + "` is not a directory");
    EXPECT_EQ(file.error().kind(), Kind::InvalidInput);
    auto missing = Context::create(base / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().kind(), Kind::NotFound);
}

TEST_F(ContextTest, DisplayFormIsRelativeWithSlashes) {
    EXPECT_EQ(context->relative(root), ".");
    EXPECT_EQ(context->relative(root / "src" / "main.rs"), "src/main.rs");
    EXPECT_EQ(context->relative(base / "outside"), (base / "outside").native());
    EXPECT_EQ(context->relative(root.native() + "2/x"), root.native() + "2/x")
        << "a sibling whose name extends the root's is outside";
    // The byte 0xFF is never valid in UTF-8, so the display form puts U+FFFD in its place, the
    // three bytes EF BF BD. The result is for showing and no longer names the file.
    EXPECT_EQ(context->relative(root / "bad\xff"), "bad\xEF\xBF\xBD");
}

TEST_F(ContextTest, ConfinementIsLexical) {
    // Each of these texts folds to the root. That is a valid place to look in, but `resolve_entry`
    // refuses it, since its result is meant to be changed or deleted.
    for (const char* text : {"", ".", "src/..", "./src/../."}) {
        EXPECT_EQ(context->confined(text).value(), root) << text;
        EXPECT_EQ(context->resolve_existing(text).value(), root) << text;
        auto entry = context->resolve_entry(text);
        ASSERT_FALSE(entry) << text;
        EXPECT_EQ(entry.error().message(), "the file system root itself cannot be changed");
        EXPECT_EQ(entry.error().kind(), Kind::PermissionDenied);
    }
    // Neither "a" nor "missing/deep" is there: this stage works on the text alone, so a missing
    // folder is no error.
    EXPECT_EQ(context->confined("a/../b.txt").value(), root / "b.txt");
    EXPECT_EQ(context->confined("missing/deep/x").value(), root / "missing/deep/x");
    EXPECT_EQ(context->confined(root / "a.txt").value(), root / "a.txt");

    auto climbing = context->confined("../x");
    ASSERT_FALSE(climbing);
    EXPECT_EQ(climbing.error().message(), outside_message(base / "x"));
    EXPECT_EQ(climbing.error().kind(), Kind::PermissionDenied);

    // A comparison of plain strings would accept this sibling, because its path begins with the
    // root's characters. The check has to go by whole path components.
    auto sibling = context->confined(root.native() + "2/x");
    ASSERT_FALSE(sibling);
    EXPECT_EQ(sibling.error().message(), outside_message(root.native() + "2/x"));

    // Climbing above the top leaves no path to compare with the root, so this is invalid input and
    // not a denied permission. The relative "a/../.." fails likewise: the first ".." takes away
    // "a" and the second finds nothing left.
    auto above_top = context->confined("/../x");
    ASSERT_FALSE(above_top);
    EXPECT_EQ(above_top.error().message(), "path `/../x` cannot be normalized");
    EXPECT_EQ(above_top.error().kind(), Kind::InvalidInput);
    EXPECT_EQ(fs::context::normalize("a/../..").error().message(),
              "path `a/../..` cannot be normalized");
    EXPECT_EQ(fs::context::normalize("/a/./b/../c/").value(), "/a/c");
}

// The system would see the path cut at the NUL: "\0x" would name the root itself.
TEST_F(ContextTest, APathHoldingNulIsRefusedByEveryResolution) {
    // The file exists so that a path cut at the NUL would find it: "victim.txt\0.bak" would then
    // resolve to a file the caller did not name.
    write("victim.txt", "keep");
    // The lengths are given because a string built from a bare literal ends at its first NUL. The
    // first text has 10 + 1 + 4 = 15 bytes.
    for (std::string text : {std::string("victim.txt\0.bak", 15), std::string("\0x", 2),
                             root.native() + std::string("/\0", 2)}) {
        auto message =
            fmt::format("path `{}` contains a NUL byte", core::text::escape_controls(text));
        for (const auto& resolved :
             {context->confined(text), context->resolve_existing(text),
              context->resolve_for_write(text), context->resolve_entry(text)}) {
            // The streamed value is evaluated just when the assertion fails, which is when
            // `resolved` holds a path.
            ASSERT_FALSE(resolved) << resolved->native();
            EXPECT_EQ(resolved.error().message(), message);
            EXPECT_EQ(resolved.error().kind(), Kind::InvalidInput);
        }
    }
}

TEST_F(ContextTest, ExistingEntriesResolveToCanonicalPathsInsideTheRoot) {
    EXPECT_EQ(context->resolve_existing("src/./main.rs").value(), root / "src/main.rs");
    EXPECT_EQ(context->search_path(std::nullopt).value(), root);
    EXPECT_EQ(context->search_path("src").value(), root / "src");

    struct Case {
        const char* text;
        const char* message;
    };
    // The message shows the folded path, so "./nodir/../gone" is reported as `gone`. Going through
    // a file, as in "a.txt/below", counts as a missing entry too.
    for (auto [text, message] : {
             Case{"missing.txt", "`missing.txt` does not exist"},
             Case{"src/missing.txt", "`src/missing.txt` does not exist"},
             Case{"nodir/missing.txt", "`nodir/missing.txt` does not exist"},
             Case{"./nodir/../gone", "`gone` does not exist"},
             Case{"a.txt/below", "`a.txt/below` does not exist"},
         }) {
        auto result = context->resolve_existing(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message(), message);
        EXPECT_EQ(result.error().kind(), Kind::NotFound);
        EXPECT_EQ(context->search_path(text).error().message(), message);
    }
}

TEST_F(ContextTest, LinksOutOfTheRootAreRefusedByEveryResolution) {
    // One link leads to a file and one to a folder, so the escape is tried both as the last
    // component and in the middle of a path.
    stdfs::create_symlink(base / "outside" / "secret.txt", root / "leak");
    stdfs::create_directory_symlink(base / "outside", root / "door");
    auto target = base / "outside" / "secret.txt";
    EXPECT_EQ(context->resolve_existing("leak").error().message(), outside_message(target));
    EXPECT_EQ(context->resolve_entry("leak").error().message(), outside_message(target));
    EXPECT_EQ(context->resolve_for_write("leak").error().message(), outside_message(target));
    EXPECT_EQ(context->resolve_existing("door/secret.txt").error().message(),
              outside_message(target));
    // The new file has no real path yet. Its nearest existing ancestor, "door", resolves to the
    // outside folder, and the message names that folder.
    EXPECT_EQ(context->resolve_for_write("door/new.txt").error().message(),
              outside_message(base / "outside"));
    EXPECT_EQ(context->resolve_for_write("door/secret.txt").error().kind(), Kind::PermissionDenied);
}

TEST_F(ContextTest, LinksInsideTheRoot) {
    stdfs::create_symlink("a.txt", root / "link");
    // Reading and writing go through the link to "a.txt", while `resolve_entry` keeps the link, so
    // that deleting it leaves the target alone.
    EXPECT_EQ(context->resolve_existing("link").value(), root / "a.txt");
    EXPECT_EQ(context->resolve_for_write("link").value(), root / "a.txt");
    EXPECT_EQ(context->resolve_entry("link").value(), root / "link");
    EXPECT_EQ(context->resolve_entry("src/main.rs").value(), root / "src/main.rs");

    stdfs::create_symlink("nowhere", root / "dangling");
    auto entry = context->resolve_entry("dangling");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(),
              "cannot change symlink `dangling`: its target cannot be resolved within the file "
              "system root");
    EXPECT_EQ(entry.error().kind(), Kind::NotFound);
    EXPECT_EQ(context->resolve_existing("dangling").error().message(), "`dangling` does not exist");
    // A dangling link is not treated as a new file, although its target is missing: the system's
    // own error comes back instead of a path to write.
    auto write = context->resolve_for_write("dangling");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(context->resolve_entry("missing").error().message(), "`missing` does not exist");
}

TEST_F(ContextTest, WritesResolveThroughTheNearestExistingAncestorAndCreateNothing) {
    // The root is the nearest ancestor that exists here, and the missing components are appended
    // to it unchanged. Resolving must not create them, as the next check shows.
    EXPECT_EQ(context->resolve_for_write("new/deep/file.txt").value(), root / "new/deep/file.txt");
    EXPECT_FALSE(stdfs::exists(root / "new"));
    EXPECT_EQ(context->resolve_for_write("src/main.rs").value(), root / "src/main.rs");
    EXPECT_EQ(context->resolve_for_write("a.txt/b").value(), root / "a.txt" / "b")
        << "the later write reports the file in the way";
    // The folder part is resolved through the link before the new name is appended, so two
    // spellings of one file give the same path.
    stdfs::create_directory_symlink("src", root / "source");
    EXPECT_EQ(context->resolve_for_write("source/new.rs").value(), root / "src/new.rs");
}

}  // namespace
