/*
 * Runs the directory widget and the repository functions under it against real git repositories
 * built in a temporary tree. A test writes files, commits them with real git, changes them, and
 * compares the added and deleted line counts, either straight from `repository::edits` or as the
 * spans that the widget renders. A missing value means that no counts could be had, which differs
 * from a count of zero. Tests that swap PATH gather their results first and compare them once the
 * old value is back, since the environment belongs to the whole process.
 */
#include "extensions/fs/src/widgets/directory.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/repository.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::repository::Edits;
using fs::widgets::directory::Directory;
using fs::widgets::directory::shorten;
using testing::ElementsAre;
namespace stdfs = std::filesystem;
namespace repository = fs::repository;

class DirectoryWidget : public fs_test::TempTree {
  protected:
    // The identity goes in as `-c` options ahead of the subcommand, because a commit needs a name
    // and an email and the machine may have none configured.
    void git(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t"});
        run(arguments);
    }
    void commit() {
        // `-A` stages new, changed and removed files alike, so the commit leaves a clean tree and
        // later counts start from it.
        git({"add", "-A"});
        git({"commit", "-q", "-m", "c"});
    }
    std::optional<Edits> edits() { return repository::edits(root); }

    static core::Span plain(std::string text) { return core::Span::text(std::move(text)); }
    // Builds the exact spans expected after the path, colors included. Zeros are spelled out too,
    // so a clean tree ends in `+0` and `-0`.
    static core::Spans counted(std::string display, std::uint64_t added, std::uint64_t deleted) {
        return {
            plain(std::move(display)), plain(" "),
            core::Span::text("+" + std::to_string(added), core::Style{.color = core::Color::Green}),
            plain(" "),
            core::Span::text("-" + std::to_string(deleted),
                             core::Style{.color = core::Color::Red})};
    }
};

TEST_F(DirectoryWidget, ShowsOnlyTheRootOutsideARepository) {
    // Outside a repository the result is empty rather than `Edits{0, 0}`, and the widget then
    // shows the root span with no counts after it.
    EXPECT_EQ(edits(), std::nullopt);
    Directory widget(root);
    EXPECT_THAT(widget.render(), ElementsAre(plain(root.native())));
    EXPECT_EQ(widget.info().name, "fs.directory");
    EXPECT_EQ(widget.info().description,
              "Workspace root and the lines that its git changes add and delete");
}

TEST_F(DirectoryWidget, CountsStagedAndUntrackedLinesBeforeTheFirstCommit) {
    git({"init", "-q"});
    write("staged.txt", "a\nb\nc\n");
    git({"add", "staged.txt"});
    // The last line has no newline but still counts: 3 staged lines and 2 untracked ones give 5,
    // with no commit yet to compare against.
    write("untracked.txt", "x\ny");
    EXPECT_EQ(edits(), (Edits{5, 0}));
}

TEST_F(DirectoryWidget, CountsTheChangesOfTheWholeRepository) {
    git({"init", "-q"});
    write("a.txt", "1\n2\n3\n");
    write("sub/b.txt", "x\n");
    // The length is passed because the data starts with a NUL; built from the literal alone, the
    // string would be empty. The NUL also makes git treat the file as binary.
    write("bin.dat", std::string("\0\1\2", 3));
    commit();
    EXPECT_EQ(edits(), (Edits{0, 0}));
    Directory clean(root);
    EXPECT_EQ(clean.render(), counted(root.native(), 0, 0));

    write("a.txt", "1\nchanged\n3\nnew\n");
    write("bin.dat", std::string("\0\3\4\5", 4));
    EXPECT_EQ(edits(), (Edits{2, 1}));
    // Counted for the repository, also from a folder inside it.
    EXPECT_EQ(repository::edits(root / "sub"), (Edits{2, 1}));
}

TEST_F(DirectoryWidget, CountsUntrackedTextFilesOnly) {
    git({"init", "-q"});
    write("tracked", "t\n");
    commit();
    write("two.txt", "a\nb\n");
    write("two-open.txt", "a\nb");
    write("empty.txt", "");
    // Five bytes with a NUL in the middle: despite its two newlines and its name, the file is not
    // text and adds 0.
    write("nul.txt", std::string("a\n\0b\n", 5));
    // A file of exactly the limit is still counted. The newline at index 99 splits it into a
    // closed line and an open one, so it adds 2, while `over.txt`, one byte longer, adds nothing.
    std::string limit(repository::max_untracked_bytes, 'x');
    limit[99] = '\n';
    write("limit.txt", limit);
    write("over.txt", std::string(repository::max_untracked_bytes + 1, '\n'));
    // If the link were followed, the 2 lines of `two.txt` would be counted twice.
    stdfs::create_symlink("two.txt", root / "link.txt");
    write(".gitignore", "ignored.txt\n");
    write("ignored.txt", "1\n2\n3\n");
    // two 2 + two-open 2 + limit 2 + .gitignore 1
    EXPECT_EQ(edits(), (Edits{7, 0}));
    EXPECT_EQ(repository::untracked_lines(root / "link.txt"), 0u);
    EXPECT_EQ(repository::untracked_lines(root / "two.txt"), 2u);
}

TEST_F(DirectoryWidget, RunsNoProgramThatTheRepositoryNames) {
    git({"init", "-q"});
    write(".gitattributes", "*.txt filter=evil diff=evil\n");
    write("a.txt", "1\n2\n");
    commit();
    // The marker lies beside the root, not in it, so it could never show up as an untracked file
    // in the counts.
    auto marker = base / "ran";
    // The script leaves the marker and then copies its input through, so a filter run would still
    // yield the right content. The marker, not the counts, tells whether it ran.
    auto script = write(base / "evil.sh", "#!/bin/sh\ntouch '" + marker.native() + "'\ncat\n");
    stdfs::permissions(script, stdfs::perms::owner_all);
    // The settings come after the commit: set earlier, they would make the `git add` of the test
    // itself run the script and create the marker.
    for (auto setting :
         {"filter.evil.clean", "filter.evil.smudge", "filter.evil.process", "diff.evil.textconv",
          "diff.evil.command", "diff.external", "core.fsmonitor"}) {
        git({"config", setting, script.native()});
    }
    // With `required`, git reports an error when the filter cannot be applied instead of using the
    // content as it is. The counts must come out even so.
    git({"config", "filter.evil.required", "true"});
    write("a.txt", "1\n3\n4\n");
    EXPECT_EQ(edits(), (Edits{2, 1}));
    EXPECT_FALSE(stdfs::exists(marker));
}

TEST_F(DirectoryWidget, FindsGitOnlyInAbsoluteDirectoriesOfThePath) {
    auto saved = platform::env::get("PATH");
    auto fake = write(root / "bin" / "git", "#!/bin/sh\nexit 0\n");
    stdfs::permissions(fake, stdfs::perms::owner_all);
    // Both entries are relative, so what they name depends on the current directory. They are
    // passed over: no git is found and `edits` has no result.
    platform::env::set("PATH", "bin:.");
    auto found = repository::find_git();
    auto none = repository::edits(root);
    // The absolute folder stands ahead of the saved entries, so the stand-alone script in it wins
    // over an installed git.
    platform::env::set("PATH", (root / "bin").native() + ":" + saved.value_or(""));
    auto absolute = repository::find_git();
    platform::env::set("PATH", saved);
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(absolute, root / "bin" / "git");
}

// git is asked only where it could find a work tree: with a `.git` entry in the folder or one
// above it (a folder, or a file naming one), or with the environment naming the repository.
TEST_F(DirectoryWidget, StartsGitOnlyWhereItCouldFindARepository) {
    auto saved_path = platform::env::get("PATH");
    auto marker = base / "ran";
    // Each start appends the two bytes `x` and newline and then fails, so the size of the marker
    // divided by 2 is the number of starts.
    auto fake =
        write(base / "bin" / "git", "#!/bin/sh\necho x >> '" + marker.native() + "'\nexit 1\n");
    stdfs::permissions(fake, stdfs::perms::owner_all);
    platform::env::set("PATH", (base / "bin").native());
    write("deep/er/.keep", "");
    // While the marker does not exist, `file_size` sets the error code, which reads as no start so
    // far.
    auto runs = [&] {
        std::error_code code;
        auto size = stdfs::file_size(marker, code);
        return code ? 0 : size / 2;
    };
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::uintmax_t runs;
    };
    // The cases run in order and share one marker, so the expected numbers are running totals: 0,
    // then 1, then 2. Moving a case changes the totals after it.
    std::vector<Case> cases{
        {"no repository", [] {}, 0},
        {"the repository named by GIT_DIR", [] { platform::env::set("GIT_DIR", "/nowhere"); }, 1},
        {"a .git file in a folder above",
         [&] {
             // GIT_DIR has to go first, or the next start could be due to it instead of the `.git`
             // file.
             platform::env::set("GIT_DIR", std::nullopt);
             write(".git", "gitdir: /nowhere\n");
         },
         2},
    };
    std::vector<std::pair<std::string, std::uintmax_t>> seen;
    for (const auto& item : cases) {
        item.set_up();
        // The result is empty whether git was not started or was started and failed, so the totals
        // in `seen` are what tells the cases apart.
        EXPECT_EQ(repository::edits(root / "deep" / "er"), std::nullopt) << item.name;
        seen.emplace_back(item.name, runs());
    }
    // A link into a work tree is resolved first, as git resolves its folder.
    auto outside = base / "outside";
    stdfs::create_directories(outside);
    // The `.git` file of the last case sits in the root, and this test puts none in `outside` or
    // above it. Only the resolved path of the link leads to it.
    stdfs::create_directory_symlink(root / "deep" / "er", outside / "link");
    EXPECT_EQ(repository::edits(outside / "link"), std::nullopt);
    seen.emplace_back("a link into a work tree", runs());
    platform::env::set("PATH", saved_path);
    EXPECT_THAT(
        seen,
        ElementsAre(std::pair<std::string, std::uintmax_t>{"no repository", 0},
                    std::pair<std::string, std::uintmax_t>{"the repository named by GIT_DIR", 1},
                    std::pair<std::string, std::uintmax_t>{"a .git file in a folder above", 2},
                    std::pair<std::string, std::uintmax_t>{"a link into a work tree", 3}));
}

TEST_F(DirectoryWidget, RefreshesInTheBackgroundAndStopsWhenDropped) {
    git({"init", "-q"});
    write("a.txt", "1\n");
    commit();
    auto widget = std::make_unique<Directory>(root, std::chrono::milliseconds(20));
    // The very first render must already carry counts, and it has to happen before the file
    // changes for the zeros to hold.
    EXPECT_EQ(widget->render(), counted(root.native(), 0, 0));
    write("a.txt", "1\n2\n");
    // The refresh runs on its own clock, so the loop polls until the new count shows up. The
    // deadline keeps a failing test from hanging, and the check after the loop then reports it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (widget->render() != counted(root.native(), 1, 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(widget->render(), counted(root.native(), 1, 0));
    widget.reset();  // joins the thread, which must notice at once
}

TEST_F(DirectoryWidget, ShowsTheHomeFolderAsTilde) {
    EXPECT_EQ(shorten("/home/u", stdfs::path("/home/u")), "~");
    EXPECT_EQ(shorten("/home/u/projects/app", stdfs::path("/home/u")), "~/projects/app");
    EXPECT_EQ(shorten("/home/u/projects/app", stdfs::path("/home/u/")), "~/projects/app");
    // The home folder must match whole path components: `/home/user` merely starts with the same
    // characters as `/home/u`.
    EXPECT_EQ(shorten("/home/user", stdfs::path("/home/u")), "/home/user");
    EXPECT_EQ(shorten("/srv/app", std::nullopt), "/srv/app");

    git({"init", "-q"});
    write("a.txt", "1\n");
    commit();
    Directory widget(root);
    // The root is the folder `root` inside `base`, so a widget built after this change shows it as
    // `~/root`.
    platform::env::set("HOME", base.native());
    Directory below(root);
    EXPECT_EQ(below.render().front(), plain("~/root"));
    // The event brings its own home folder, which replaces the one taken from the environment:
    // `/elsewhere/x` under `/elsewhere` becomes `~/x`.
    below.feed(core::session::Event::WorkspaceChanged{{"/elsewhere/x", stdfs::path("/elsewhere")}});
    EXPECT_EQ(below.render(), counted("~/x", 0, 0));  // the counts stay those of the first root
    // An event of another kind leaves the shown path alone.
    below.feed(core::session::Event::Interrupt{});
    EXPECT_EQ(below.render().front(), plain("~/x"));
}

}  // namespace
