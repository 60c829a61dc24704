// The walk with readers ahead of it yields what the walk on one thread yields, item by item.
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/walk.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

namespace walk = fs::walk;
namespace stdfs = std::filesystem;

// How the readers are set up: their number and how many listings they may read ahead.
struct Readers {
    // Goes into `Settings::readers`. The plain walk has 0 there, so no row of the table below uses
    // 0.
    std::size_t threads;
    std::size_t window;
};
// The rows run from one reader with one listing ahead to eight readers with far more room than
// they need. In {8, 4} the window is smaller than the number of readers, so they have to share it.
constexpr Readers readers[] = {{1, 1}, {2, 2}, {3, 64}, {8, 4}, {8, 256}};

class WalkAhead : public fs_test::TempTree {
  protected:
    // Each item as one line: depth, type, path relative to the base and any attached problem,
    // or the error in its place; at most `most` items.
    std::vector<std::string> items(walk::Walk::Settings settings, std::size_t most = SIZE_MAX) {
        // `settings` is taken by value and moved into the walk, so a caller can pass the same
        // settings again.
        std::vector<std::string> lines;
        walk::Walk walk(std::move(settings));
        // The count is checked before `next()`, and each call adds one line. With `most` = 5 the
        // walk is asked for five items and then destroyed on return with the rest unread.
        while (lines.size() < most) {
            auto item = walk.next();
            // An empty outer value is the end of the walk. A failed inner value stands for one
            // entry, so it becomes a line and the loop goes on.
            if (!item) break;
            if (!*item) {
                lines.push_back("error: " + item->error().message());
                continue;
            }
            // Indexed by the number of the enumerator, so a reordered or longer `walk::Type` needs
            // a matching change here.
            static constexpr const char* types[] = {"d", "f", "l", "o"};
            // The entry `a.txt` directly below a start of `root` gives "1 f root/a.txt".
            auto line = std::to_string((*item)->depth) + " " +
                        types[static_cast<int>((*item)->type)] + " " +
                        stdfs::path((*item)->path).lexically_relative(base).generic_string();
            if ((*item)->error) line += " [" + (*item)->error->message() + "]";
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Every reader set-up, with and without ignored entries and at several depths, against
    // the walk on the caller's thread; `most` items of each walk.
    void same_as_one_thread(const stdfs::path& start, std::size_t most = SIZE_MAX) {
        // Two ignore modes, four depths and five reader set-ups make 40 comparisons in each call,
        // plus 8 plain walks to compare with.
        for (bool include_ignored : {false, true}) {
            for (std::optional<std::uint64_t> depth :
                 {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                  std::optional<std::uint64_t>(1), std::optional<std::uint64_t>(3)}) {
                walk::Walk::Settings plain{start, include_ignored, depth, 0};
                auto expected = items(plain, most);
                // Two empty lists would be equal and prove nothing. The assertion leaves only this
                // helper, so the calls that follow it in a test still run.
                ASSERT_FALSE(expected.empty());
                for (auto [threads, window] : readers) {
                    auto settings = plain;
                    settings.readers = threads;
                    settings.window = window;
                    // The 99 in the message stands for a walk without a depth limit.
                    EXPECT_EQ(items(settings, most), expected)
                        << threads << " readers, " << window << " ahead, include ignored "
                        << include_ignored << ", depth " << (depth ? *depth : 99);
                }
            }
        }
    }

    // Repositories inside repositories and outside them, each with ignore files of its own.
    void nested_repositories() {
        run({"git", "init", "-q"});
        write(".gitignore", "*.log\nbuild/\n!keep.log\nvendor/*\n!vendor/kept/\n");
        write(".git/info/exclude", "*.tmp\n");
        write(base / "home/.config/git/ignore", "*.swp\n");
        for (const char* file :
             {"a.txt",           "a.log",         "keep.log",        "x.swp",
              "y.tmp",           "build/out",     "vendor/v.txt",    "vendor/kept/k.txt",
              "src/main.c",      "src/main.o",    "src/deep/er/x.c", "src/deep/er/y.log",
              "inner/.git/HEAD", "inner/a.log",   "inner/b.txt",     "inner/ignored/z.txt",
              "inner/lib/c.txt", "inner/lib/c.o", "jj/.jj/repo",     "jj/a.log",
              "jj/b.txt",        "bad/x.txt",     "bad/deeper/y.txt"}) {
            write(file, "x\n");
        }
        // `src/main.o` matches both patterns and the last match wins, so it stays.
        write("src/.gitignore", "*.o\n!main.o\n");
        write("inner/.gitignore", "ignored/\n!a.log\n");
        write("inner/lib/.gitignore", "*.o\n");
        // Names `b.txt` for `inner` alone. A reader that carried this rule over to the sibling
        // `jj` would lose `jj/b.txt` and differ from the plain walk.
        write("inner/.git/info/exclude", "b.txt\n");
        write("jj/.gitignore", "!a.log\n");
        mkdir("bad/.gitignore");  // not a file: a problem attached to `bad`
        mkdir("bad/deeper/.gitignore");
        mkdir("empty");
    }
};

TEST_F(WalkAhead, NestedRepositoriesWithTheirIgnoreFiles) {
    nested_repositories();
    same_as_one_thread(root);
    // This start lies below the root of its repository, so the rules that apply come from ignore
    // files in directories above it.
    same_as_one_thread(root / "src" / "deep");
    same_as_one_thread(root / "inner");
}

TEST_F(WalkAhead, TheGlobalExcludesProblemGoesToTheFirstRepositoryInWalkOrder) {
    for (const char* file :
         {"a/x.txt", "m/.git/HEAD", "m/wide/1", "m/wide/2", "z/.git/HEAD", "z/y.txt"}) {
        write(file, "x\n");
    }
    // Many directories before the first repository, so that readers reach the later one first.
    for (int i = 0; i < 200; ++i)
        write("b/" + std::to_string(1000 + i) + "/f", "x");
    // A directory where the global excludes file belongs cannot be read as a file, which creates
    // the problem to be placed.
    mkdir(base / "home/.config/git/ignore");
    // Ignored entries must stay excluded here: a walk that includes them reads no ignore file and
    // would have no problem to report.
    walk::Walk::Settings plain{root, false, std::nullopt, 0};
    auto expected = items(plain);
    ASSERT_THAT(expected, testing::Contains(testing::HasSubstr("root/m [")));
    for (auto [threads, window] : readers) {
        auto settings = plain;
        settings.readers = threads;
        settings.window = window;
        EXPECT_EQ(items(settings), expected) << threads << " readers, " << window << " ahead";
    }
}

TEST_F(WalkAhead, UnreadableDirectoriesAndIgnoreFiles) {
    // Permission bits do not hold back a privileged user, so the directories below would still
    // open.
    KORVEL_UNPRIVILEGED();
    nested_repositories();
    write("locked/secret.txt", "x");
    write("src/locked/secret.txt", "x");
    write("inner/lib/shut/.gitignore", "*\n");
    // Permissions go last, because nothing can be created inside a directory once they are gone.
    stdfs::permissions(root / "locked", stdfs::perms::none);
    stdfs::permissions(root / "src/locked", stdfs::perms::none);
    stdfs::permissions(root / "inner/lib/shut/.gitignore", stdfs::perms::none);
    auto lines = items({root, false, std::nullopt, 0});
    ASSERT_THAT(lines, testing::Contains(testing::StartsWith("error: ")));
    same_as_one_thread(root);
}

// A process that may start no thread more still walks, alone.
TEST_F(WalkAhead, WithoutThreadsToReadAheadTheWalkReadsAlone) {
    KORVEL_UNPRIVILEGED();
    // Must come before the limit is set, since it runs git in a process of its own.
    nested_repositories();
    rlimit none{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
    try {
        // Probes whether the limit holds: `std::thread` throws when it cannot start. If it does
        // start, the walk would get its readers too and the test would show nothing.
        std::thread([] {}).join();
        GTEST_SKIP() << "threads can still be started here";
    } catch (const std::system_error&) {
    }
    same_as_one_thread(root);
}

TEST_F(WalkAhead, LinksAreNotFollowed) {
    write("dir/inner.txt", "x");
    write("dir/sub/deep.txt", "x");
    write("file.txt", "x");
    stdfs::create_directory_symlink("dir", root / "dirlink");
    // Points back to the root, so a walk that followed links would go round in a circle.
    stdfs::create_directory_symlink("..", root / "dir/up");
    stdfs::create_symlink("file.txt", root / "filelink");
    stdfs::create_symlink("missing", root / "dangling");
    same_as_one_thread(root);
}

TEST_F(WalkAhead, DeepAndWideTrees) {
    stdfs::path deep = "deep";
    // One-character names add two characters a level with the separator, about 300 for the 150
    // levels, so the tree is deep while its paths stay short.
    for (int i = 0; i < 150; ++i) {
        deep /= std::to_string(i % 7);
        write(deep / "f", "x");
    }
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 6; ++j) {
            write("wide/" + std::to_string(i) + "/" + std::to_string(j) + "/a", "x");
            write("wide/" + std::to_string(i) + "/" + std::to_string(j) + "/b/c", "x");
        }
        write("wide/" + std::to_string(i) + "/file", "x");
    }
    same_as_one_thread(root);
}

TEST_F(WalkAhead, AWalkDroppedEarlyStopsItsReaders) {
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j < 4; ++j)
            write("d" + std::to_string(i) + "/" + std::to_string(j) + "/f", "x");
    }
    same_as_one_thread(root, 5);
    // The root and four directories of nine items each make 37, so 40 items end inside the fifth
    // directory, with its siblings still to come.
    same_as_one_thread(root, 40);
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        // Destroyed at the end of each round, so the time its readers need to stop falls within
        // the measured span.
        walk::Walk walk({root, false, std::nullopt, 8, 256});
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(walk.next());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    walk::Walk never({root / "missing", false, std::nullopt, 8, 256});  // reads nothing
}

}  // namespace
