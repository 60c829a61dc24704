/*
 * Builds small trees on disk and checks what `entries`, `files` and `tree` give for them. Most
 * tests drain a walk into a list of lines and compare the whole list, so a wrong order, a missing
 * entry and an extra one all show up. For the ignore rules the expected list comes from git
 * itself, run on the same tree. Problems take two forms that the tests keep apart: an error that
 * stands in place of an item, and an error attached to a directory that is still yielded. Trees
 * must be complete before the walk starts, with permissions taken away last.
 */
#include "extensions/fs/src/walk.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/fixture.hpp"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
namespace walk = fs::walk;
namespace stdfs = std::filesystem;

class Walk : public fs_test::TempTree {
  protected:
    // The walk as lines "depth type path" (path relative to the base), errors as "error".
    std::vector<std::string> walked(const stdfs::path& start, bool include_ignored = false) {
        std::vector<std::string> lines;
        auto items = walk::entries(start, include_ignored);
        // The condition asks only whether there is an item. An error is an item too, so it is
        // handled inside and does not end the loop.
        while (auto item = items.next()) {
            if (!*item) {
                lines.push_back("error");
                continue;
            }
            // Stays "?" for a value outside the four types, which then fails the comparison in the
            // test.
            const char* type = "?";
            switch ((*item)->type) {
                case walk::Type::Directory:
                    type = "d";
                    break;
                case walk::Type::File:
                    type = "f";
                    break;
                case walk::Type::Link:
                    type = "l";
                    break;
                case walk::Type::Other:
                    type = "o";
                    break;
            }
            // The start relative to itself is ".", which is turned into an empty name, so its line
            // is "0 d " with a blank at the end. The path is computed from the text alone, so
            // links are not resolved.
            auto relative = stdfs::path((*item)->path).lexically_relative(start).generic_string();
            lines.push_back(std::to_string((*item)->depth) + " " + type + " " +
                            (relative == "." ? "" : relative));
        }
        return lines;
    }

    // The files of the walk, relative to `start`.
    std::vector<std::string> files(const stdfs::path& start, bool include_ignored = false) {
        std::vector<std::string> paths;
        auto items = walk::files(start, include_ignored);
        while (auto item = items.next()) {
            // The function returns a value, so a fatal assertion cannot be used here. An error
            // marks the test as failed and the remaining files are still collected.
            EXPECT_TRUE(*item);
            if (*item)
                paths.push_back(stdfs::path(**item).lexically_relative(start).generic_string());
        }
        return paths;
    }

    // What git itself reports as untracked and not ignored, relative to `directory`.
    std::vector<std::string> git_untracked(const stdfs::path& directory) {
        // With `-z` git ends each name with a NUL and does not quote it, so a name such as `spaced
        // ` arrives byte for byte.
        auto output = run({"git", "ls-files", "-z", "--others", "--exclude-standard"}, directory);
        std::vector<std::string> paths;
        std::size_t start = 0;
        while (start < output.size()) {
            // Every name has its NUL, the last one included, so the search finds one. For
            // "a\0b/c\0" the first round takes "a" and moves to 2, the second takes "b/c" and
            // moves to 6, the size, which ends the loop.
            auto end = output.find('\0', start);
            paths.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Works on a copy, so a caller can compare a list with its own sorted form.
    static std::vector<std::string> sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST_F(Walk, YieldsWhatGitCallsUntrackedAndNotIgnored) {
    run({"git", "init", "-q"});
    write(".gitignore",
          "*.log\n!important.log\nbuild/\n/top-only.txt\ndocs/**/*.tmp\ncache\n!cache/keep\n"
          "vendor/*\n!vendor/keep/\ndata/\nignored-parent/\n\\#literal\nspaced\\ \n*.o\n");
    write(".git/info/exclude", "from-info.txt\n");
    write(base / "home/.config/git/ignore", "*.swp\n");
    // `src/build` and `sub/data` are plain files, which `build/` and `data/` must not match
    // because of their closing slash. `sub/top-only.txt` is out of reach of `/top-only.txt`, which
    // is tied to the root.
    for (const char* file : {"a.txt",
                             "debug.log",
                             "important.log",
                             "sub/deep/trace.log",
                             "top-only.txt",
                             "sub/top-only.txt",
                             "build/out.bin",
                             "src/build",
                             "src/main.c",
                             "src/main.o",
                             "src/keep.c",
                             "src/deep/x.c",
                             "src/deep/y.h",
                             "src/deep/z.o",
                             "docs/a.tmp",
                             "docs/x/y/b.tmp",
                             "docs/readme.md",
                             "cache/keep",
                             "cache/other",
                             "vendor/x.txt",
                             "vendor/keep/k.txt",
                             "data/file",
                             "sub/data",
                             "ignored-parent/file.txt",
                             ".hidden/f.txt",
                             ".env",
                             "from-info.txt",
                             "sub/from-info.txt",
                             "notes.swp",
                             "#literal",
                             "spaced ",
                             "spaced",
                             "sub/a.txt",
                             "sub/sub-keep.txt",
                             "sub/inner/a.txt",
                             "sub/inner/b.txt",
                             "Upper.TXT",
                             "_under",
                             "B/x"}) {
        write(file, "x\n");
    }
    // A deeper file overrides the one above: `src/main.o` comes back despite `*.o` in the root.
    // Its own `*.c` reaches further down and removes `src/deep/x.c`.
    write("src/.gitignore", "!main.o\n*.c\n!keep.c\n");
    // Has no effect, because the directory is ignored from above and nothing inside an ignored
    // directory can be brought back.
    write("ignored-parent/.gitignore", "!*\n");
    write("sub/.gitignore", "*.txt\n!sub-keep.txt\n");
    // Undoes `*.txt` from `sub` for one name: `sub/inner/a.txt` is listed and `sub/inner/b.txt` is
    // not.
    write("sub/inner/.gitignore", "!a.txt\n");
    mkdir("empty");

    auto expected = git_untracked(root);
    // Checks git's own answer first, so that a set-up that went wrong does not pass as two equal
    // but useless lists.
    ASSERT_THAT(expected, testing::Contains("vendor/keep/k.txt"));
    ASSERT_THAT(expected, testing::Contains("sub/inner/a.txt"));
    EXPECT_EQ(sorted(files(root)), expected);
    EXPECT_EQ(sorted(files(root / "sub")), git_untracked(root / "sub"))
        << "ignore files above the walk's root apply";
    EXPECT_EQ(sorted(files(root / "src")), git_untracked(root / "src"));

    // Order by name and order by path can differ: with a directory `a` and a file `a.b`, the walk
    // takes `a/x` first, while "a.b" sorts before "a/x" as a path. This tree has no such pair.
    auto in_order = files(root);
    EXPECT_EQ(in_order, sorted(in_order)) << "files come in byte order of their paths here";
}

TEST_F(Walk, GoesDepthFirstInByteOrderOfNames) {
    // The names tell byte order from a dictionary order: `.` comes before `B`, `B` before `_` and
    // `_` before `a`.
    for (const char* file : {"a.txt", "B.txt", "_x", "b/x.rs", "c.txt", ".hidden", ".git"}) {
        write(file, "x");
    }
    write(".gitignore", "*.md\n");
    EXPECT_THAT(walked(root),
                ElementsAre("0 d ", "1 f .gitignore", "1 f .hidden", "1 f B.txt", "1 f _x",
                            "1 f a.txt", "1 d b", "2 f b/x.rs", "1 f c.txt"))
        << "hidden entries come like others; a file named .git is left out";
}

TEST_F(Walk, LeavesOutGitAndAppliesIgnoreRulesOnlyInRepositories) {
    // No repository marker lies beside or above this file, so its rule does not apply and
    // `outside/a.log` is listed.
    write("outside/.gitignore", "*.log\n");
    write("outside/a.log", "x");
    write("repo/.git/HEAD", "ref: refs/heads/main\n");
    write("repo/.gitignore", "*.log\n");
    write("repo/a.log", "x");
    write("repo/b.txt", "x");
    write("jj/.jj/repo", "x");
    write("jj/.gitignore", "*.log\n");
    write("jj/a.log", "x");
    write("jj/b.txt", "x");
    write("worktree/.git", "gitdir: /elsewhere/.git/worktrees/w\n");  // a file, as git makes it
    write("worktree/.gitignore", "*.log\n");
    write("worktree/a.log", "x");
    write("worktree/b.txt", "x");
    EXPECT_THAT(files(root / "outside"), ElementsAre(".gitignore", "a.log"));
    EXPECT_THAT(files(root / "worktree"), ElementsAre(".gitignore", "b.txt"));
    EXPECT_THAT(files(root / "repo"), ElementsAre(".gitignore", "b.txt"));
    // `.jj` makes the directory a repository just as `.git` does, but its content is listed like
    // other files.
    EXPECT_THAT(files(root / "jj"), ElementsAre(".gitignore", ".jj/repo", "b.txt"));
    EXPECT_THAT(files(root), ElementsAre("jj/.gitignore", "jj/.jj/repo", "jj/b.txt",
                                         "outside/.gitignore", "outside/a.log", "repo/.gitignore",
                                         "repo/b.txt", "worktree/.gitignore", "worktree/b.txt"))
        << "a repository below the root brings its own rules";
    EXPECT_THAT(files(root / "repo", true), ElementsAre(".gitignore", "a.log", "b.txt"))
        << "including ignored entries reads no ignore file, but still leaves out .git";
}

TEST_F(Walk, TheRootIsAlwaysYieldedFirst) {
    write("repo/.git/HEAD", "x");
    write("repo/.gitignore", "skipped/\n");
    write("repo/skipped/inside.log", "x");
    write("repo/file.txt", "x");
    // The rule `skipped/` would drop this directory if it were met on the way down, but a start is
    // walked whatever the rules say. The same goes for `.git` in the next check.
    EXPECT_THAT(walked(root / "repo/skipped"), ElementsAre("0 d ", "1 f inside.log"));
    EXPECT_THAT(walked(root / "repo/.git"), ElementsAre("0 d ", "1 f HEAD"));
    EXPECT_THAT(walked(root / "repo/file.txt"), ElementsAre("0 f "));
    // A start that does not exist gives a single error and no entry at depth 0.
    EXPECT_THAT(walked(root / "missing"), ElementsAre("error"));
}

TEST_F(Walk, LinksAreEntriesOfTheirOwn) {
    write("dir/inner.txt", "x");
    write("file.txt", "x");
    stdfs::create_directory_symlink("dir", root / "dirlink");
    stdfs::create_symlink("file.txt", root / "filelink");
    EXPECT_THAT(walked(root), ElementsAre("0 d ", "1 d dir", "2 f dir/inner.txt", "1 l dirlink",
                                          "1 f file.txt", "1 l filelink"));
    // `files` leaves out links altogether, even `filelink`, whose target is a regular file.
    EXPECT_THAT(files(root), ElementsAre("dir/inner.txt", "file.txt"));
}

TEST_F(Walk, ReportsAProblemWithAnIgnoreFileAboveTheRootOnce) {
    run({"git", "init", "-q"});
    mkdir(".gitignore");  // not a file
    write("sub/a.txt", "x");
    std::vector<std::string> lines = walked(root / "sub");
    // The faulty file lies above the start, so there is no yielded directory to attach the problem
    // to. It comes as an item of its own, ahead of the start.
    EXPECT_THAT(lines, ElementsAre("error", "0 d ", "1 f a.txt"));

    mkdir("sub/inner/.gitignore");
    write("sub/inner/b.txt", "x");
    auto items = walk::entries(root / "sub" / "inner", false);
    std::vector<bool> attached;
    // An error item counts as false here, and only an entry that carries a problem counts as true.
    // The four items are the error from above, `inner` with its own problem, the directory
    // `.gitignore` and `b.txt`.
    while (auto item = items.next())
        attached.push_back(*item && (*item)->error.has_value());
    EXPECT_THAT(attached, ElementsAre(false, true, false, false))
        << "one error for the files above; the root's own attached to its entry";
}

TEST_F(Walk, AFifoInPlaceOfAnIgnoreFileIsRefusedWithoutWaiting) {
    run({"git", "init", "-q"});
    // Opening a FIFO for reading waits until someone writes to it, so a walk that simply opened
    // this one would hang the test.
    run({"mkfifo", (root / ".gitignore").native()});
    write("a.txt", "x");
    auto items = walk::entries(root, false);
    auto first = items.next();
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE((*first)->error);
    EXPECT_EQ((*first)->error->message(),
              "`" + (root / ".gitignore").native() + "` is not a regular file");
    EXPECT_THAT(files(root), ElementsAre("a.txt"));
}

TEST_F(Walk, UnreadableDirectoriesBecomeErrorsInPlace) {
    KORVEL_UNPRIVILEGED();
    write("locked/secret.txt", "x");
    write("z.txt", "x");
    stdfs::permissions(root / "locked", stdfs::perms::none);
    // The directory is yielded first, the error follows where its children would be, and the walk
    // goes on with the next sibling.
    EXPECT_THAT(walked(root), ElementsAre("0 d ", "1 d locked", "error", "1 f z.txt"));

    EXPECT_THAT(walk::tree(root, 3).value(), ElementsAre("locked/", "z.txt"));
    // Below the start, `tree` just shows an unreadable directory unopened. When that directory is
    // the one to be listed, the whole call fails.
    auto locked = walk::tree(root / "locked", 1);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(), "Permission denied (os error 13)");
}

TEST_F(Walk, UnreadableIgnoreFileIsAttachedToItsDirectory) {
    KORVEL_UNPRIVILEGED();
    run({"git", "init", "-q"});
    write("sub/.gitignore", "*.log\n");
    write("sub/a.log", "x");
    stdfs::permissions(root / "sub/.gitignore", stdfs::perms::none);
    auto items = walk::entries(root, false);
    std::vector<std::string> errors;
    while (auto item = items.next()) {
        // Unlike an unreadable directory, an unreadable ignore file does not produce an error
        // item, so each item must succeed.
        ASSERT_TRUE(*item);
        if ((*item)->error) errors.push_back(stdfs::path((*item)->path).filename().native());
    }
    EXPECT_THAT(errors, ElementsAre("sub"));
}

TEST_F(Walk, TreeListsOpenedDirectoriesWhole) {
    run({"git", "init", "-q"});
    write(".gitignore", "target/\n");
    write("Cargo.toml", "");
    write("src/lib.rs", "");
    write("src/main.rs", "");
    write("target/debug/app", "");
    // `.git/` and the ignored `target/` are shown but not opened, although depth 2 would allow
    // `target/debug/`.
    EXPECT_THAT(walk::tree(root, 2).value(),
                ElementsAre(".git/", ".gitignore", "Cargo.toml", "src/", "src/lib.rs",
                            "src/main.rs", "target/"));
    EXPECT_THAT(walk::tree(root, 1).value(),
                ElementsAre(".git/", ".gitignore", "Cargo.toml", "src/", "target/"));
    EXPECT_THAT(walk::tree(root / "target", 2).value(), ElementsAre("debug/", "debug/app"))
        << "an ignored directory is opened when it is the one listed";
}

TEST_F(Walk, TreeOutsideRepositoriesOpensEverythingToTheDepth) {
    write(".gitignore", "target/\n");
    write("target/debug/app", "");
    write("a/b/c/d.txt", "");
    stdfs::create_directory_symlink("a", root / "link");
    mkdir("empty");
    // `a/b/c/` is at depth 3 and is shown, while `d.txt` inside it would be at depth 4. The link
    // has no slash and is not opened, although it leads to a directory.
    EXPECT_THAT(walk::tree(root, 3).value(),
                ElementsAre(".gitignore", "a/", "a/b/", "a/b/c/", "empty/", "link", "target/",
                            "target/debug/", "target/debug/app"));
    // An empty directory is a success with an empty list, which callers can tell from the failure
    // for a missing one.
    EXPECT_THAT(walk::tree(root / "empty", 5).value(), IsEmpty());
    EXPECT_FALSE(walk::tree(root / "missing", 1));
}

}  // namespace
