// Patches made by real `git diff` and `diff -u` from fixture trees, applied by fs_patch and by
// `git apply` or GNU `patch` to the same files: the resulting trees must be equal.

#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/fs/tests/patch_fixture.hpp"
#include "platform/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string numbered(int n, std::string_view word = "line") {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += fmt::format("{} {}\n", word, i);
    return text;
}

// The text with line `number` (from 1) replaced by `with`, which may hold several lines or none.
std::string replaced(std::string text, int number, std::string_view with) {
    // `from` walks to the first byte of the wanted line. `number` must lie within the text: a
    // search past the last newline gives npos, and adding 1 wraps that to 0, back at the start.
    std::size_t from = 0;
    for (int i = 1; i < number; ++i)
        from = text.find('\n', from) + 1;
    auto end = text.find('\n', from) + 1;
    text.replace(from, end - from, with);
    return text;
}

// `before` and `after` produce the diff. The patch is then applied to `before` with `drifted` laid
// over it, so a case can patch a tree that the diff was not made from.
struct OracleCase {
    const char* name;
    Files before;
    Files after;
    Files drifted;  // files of the tree to patch that differ from `before`
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const OracleCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string forty = numbered(40);

const OracleCase cases[] = {
    {"Add",
     {{"keep.txt", "k\n"}},
     {{"keep.txt", "k\n"}, {"src/new.txt", "n1\nn2\n"}, {"empty.txt", ""}},
     {}},
    {"Delete",
     {{"keep.txt", "k\n"}, {"old.txt", "o1\no2\n"}, {"dir/gone.txt", "g\n"}},
     {{"keep.txt", "k\n"}},
     {}},
    {"Rename",
     {{"docs/guide.md", numbered(10, "guide")}, {"lib/util.c", numbered(20, "code")}},
     {{"docs/manual.md", numbered(10, "guide")},
      {"lib/helpers.c", replaced(numbered(20, "code"), 10, "changed 10\n")}},
     {}},
    {"MultiHunk",
     {{"f.txt", numbered(60)}},
     {{"f.txt", replaced(replaced(replaced(numbered(60), 55, ""), 30, "line 30\nnew a\nnew b\n"), 5,
                         "five\n")}},
     {}},
    {"CrLf",
     {{"w.txt", "alpha\r\nbeta\r\ngamma\r\ndelta\r\n"}},
     {{"w.txt", "alpha\r\nBETA\r\ngamma\r\nnew\r\ndelta\r\n"}},
     {}},
    {"NoTrailingNewline",
     {{"end.txt", "a\nb\nc"}, {"add.txt", "x\ny"}, {"drop.txt", "p\nq\n"}, {"grow.txt", "1\n2"}},
     {{"end.txt", "a\nb\nC"}, {"add.txt", "x\ny\n"}, {"drop.txt", "p\nq"}, {"grow.txt", "1\n2\n3"}},
     {}},
    {"NamesWithBlanksAndLetters",
     {{"sp ace.txt", "a\nb\n"}, {"dir/\xc3\xa4 \"q\".txt", "c\nd\n"}},
     {{"sp ace.txt", "a\nB\n"}, {"dir/\xc3\xa4 \"q\".txt", "C\nd\n"}},
     {}},
    {"ShiftedLineNumbers",
     {{"s.txt", forty}},
     {{"s.txt", replaced(replaced(forty, 30, "thirty\n"), 10, "ten\n")}},
     {{"s.txt", numbered(7, "extra") + replaced(forty, 20, "line 20\nx\ny\nz\n")}}},
};

class OracleTree : public fs_test::PatchTree {
  protected:
    // Runs a program in `directory`: its exit code and standard output.
    std::pair<int, std::string> command(std::vector<std::string> arguments,
                                        const stdfs::path& directory) {
        using namespace std::chrono_literals;
        platform::process::Command spec;
        spec.program = arguments.front();
        spec.arguments.assign(arguments.begin() + 1, arguments.end());
        spec.directory = directory;
        spec.input = platform::process::Stdio::Null;
        spec.output = platform::process::Stdio::Pipe;
        // One deadline covers all the reads and the wait together, so a program that hangs costs
        // 30 seconds in total and not 30 a call.
        auto deadline = platform::process::Clock::now() + 30s;
        auto child = platform::process::Child::spawn(spec);
        // ADD_FAILURE is used because the ASSERT macros return without a value and so do not
        // compile here. The -1 then also fails the callers' checks for exit code 0.
        if (!child) {
            ADD_FAILURE() << "cannot start " << arguments.front();
            return {-1, ""};
        }
        std::string output;
        char buffer[4096];
        // The output is drained before the wait; a child that fills the pipe while nobody reads it
        // would block and never exit. A failed read ends the loop as well.
        while (auto got = child->output->read(buffer, deadline)) {
            if (*got == 0) break;
            output.append(buffer, *got);
        }
        auto status = child->wait(deadline);
        if (!status || !status->code) {
            ADD_FAILURE() << arguments.front() << " did not end normally";
            return {-1, output};
        }
        return {*status->code, output};
    }

    // ASSERT_EQ leaves only this function, so a caller goes on after a failed command and the test
    // reports later mismatches too.
    void succeed(std::vector<std::string> arguments, const stdfs::path& directory) {
        auto [code, output] = command(arguments, directory);
        ASSERT_EQ(code, 0) << fmt::format("{}", fmt::join(arguments, " ")) << "\n" << output;
    }

    // Makes `directory` hold exactly `files` (a `.git` inside stays).
    void plant(const stdfs::path& directory, const Files& files) {
        stdfs::create_directories(directory);
        // Keeping `.git` lets `git_diff` commit one tree, plant the next one over it and still
        // have the commit to compare with.
        for (const auto& entry : stdfs::directory_iterator(directory)) {
            if (entry.path().filename() != ".git") stdfs::remove_all(entry.path());
        }
        for (const auto& [name, content] : files)
            write(directory / name, content);
    }

    std::string git_diff(const Files& before, const Files& after) {
        auto repository = base / "diff-git";
        plant(repository, before);
        // The identity lets `commit` work on a machine without git settings, and
        // `core.autocrlf=false` keeps the CRLF bytes of the CrLf case as planted.
        const std::vector<std::string> git = {"git",
                                              "-c",
                                              "user.name=Test",
                                              "-c",
                                              "user.email=test@example.com",
                                              "-c",
                                              "core.autocrlf=false"};
        auto with = [&](std::vector<std::string> more) {
            auto all = git;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };
        succeed(with({"init", "-q"}), repository);
        succeed(with({"add", "-A"}), repository);
        succeed(with({"commit", "-q", "--allow-empty", "-m", "before"}), repository);
        plant(repository, after);
        // `add -A` stages deletions as well as new files, so the index equals `after` and `diff
        // --cached` compares it with the commit of `before`. `-M` turns a matching deletion and
        // addition into a rename.
        succeed(with({"add", "-A"}), repository);
        auto [code, text] =
            command(with({"diff", "--cached", "-M", "--no-color", "--no-ext-diff"}), repository);
        EXPECT_EQ(code, 0);
        return text;
    }

    // One `diff -u` a file, with /dev/null for a file on one side only, as a listing of them
    // would show them.
    std::string plain_diff(const Files& before, const Files& after) {
        auto directory = base / "diff-plain";
        plant(directory / "a", before);
        plant(directory / "b", after);
        // The set holds the names of both sides, each once and sorted, so a file that only one
        // side has still gets its diff.
        std::set<std::string> names;
        for (const auto& [name, content] : before)
            names.insert(name);
        for (const auto& [name, content] : after)
            names.insert(name);
        std::string text;
        for (const auto& name : names) {
            auto old_path = before.contains(name) ? "a/" + name : "/dev/null";
            auto new_path = after.contains(name) ? "b/" + name : "/dev/null";
            auto [code, diff] = command({"diff", "-u", old_path, new_path}, directory);
            // `diff` exits with 0 for equal files and 1 for different ones; only a higher code
            // means trouble.
            EXPECT_LE(code, 1) << diff;
            // The command line is added even when `diff` prints nothing, as for an unchanged file,
            // so the parser also meets such lines with no hunks after them.
            text += fmt::format("diff -u {} {}\n{}", old_path, new_path, diff);
        }
        return text;
    }

    Files target(const OracleCase& c) {
        Files files = c.before;
        for (const auto& [name, content] : c.drifted)
            files[name] = content;
        return files;
    }

    // The tree that fs_patch makes of the case's target.
    Files ours(const OracleCase& c, const std::string& text) {
        plant(root, target(c));
        auto result = patch(text);
        // Relies on `patch` starting its text with "error" on failure. The diff is printed too,
        // since it is generated and appears nowhere in the source.
        EXPECT_FALSE(result.starts_with("error")) << result << "\n" << text;
        return files();
    }

    // The tree that `git apply` or GNU `patch` makes of the case's target.
    Files theirs(const OracleCase& c, const std::string& text, bool git) {
        // Each program has its own directory, and the patch file lies beside it in `base`, so that
        // it does not show up in the tree listed at the end.
        auto directory = base / (git ? "apply-git" : "apply-gnu");
        plant(directory, target(c));
        auto patch_file = base / "patch.diff";
        write(patch_file, text);
        if (git) {
            // With a repository of its own, `git apply` takes paths from this directory even if a
            // parent directory belongs to another repository.
            succeed({"git", "init", "-q"}, directory);
            succeed({"git", "apply", "--whitespace=nowarn", patch_file.native()}, directory);
        } else {
            // `-p1` strips the `a/` and `b/`. Without `--no-backup-if-mismatch`, GNU `patch`
            // leaves `.orig` files when a hunk applies at another line, and the trees would
            // differ.
            succeed({"patch", "-p1", "-s", "--no-backup-if-mismatch", "-i", patch_file.native()},
                    directory);
        }
        return files(directory);
    }

    void compare(const OracleCase& c, bool git) {
        auto text = git ? git_diff(c.before, c.after) : plain_diff(c.before, c.after);
        auto mine = ours(c, text);
        EXPECT_EQ(mine, theirs(c, text, git)) << text;
        // For a drifted target `after` is not the right result, so there the other program alone
        // decides. Otherwise this second check catches both programs being wrong in the same way.
        if (c.drifted.empty()) {
            // `diff -u` shows no difference for a new empty file.
            auto expected = c.after;
            if (!git) {
                std::erase_if(expected, [&](const auto& entry) {
                    return entry.second.empty() && !c.before.contains(entry.first);
                });
            }
            EXPECT_EQ(mine, expected) << text;
        }
    }
};

class PatchOracle : public OracleTree, public testing::WithParamInterface<OracleCase> {};

TEST_P(PatchOracle, GitDiffAppliesAsGitApplyDoes) {
    compare(GetParam(), true);
}

TEST_P(PatchOracle, PlainDiffAppliesAsGnuPatchDoes) {
    compare(GetParam(), false);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Trees, PatchOracle, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// All the cases as one patch of many files.
using PatchOracleAll = OracleTree;

TEST_F(PatchOracleAll, OnePatchOfEverything) {
    // `insert` keeps the first entry of a repeated name. `keep.txt` occurs in two cases with the
    // same content; a new case that reuses a name with other content would silently lose its own
    // version.
    OracleCase all{"All", {}, {}, {}};
    for (const auto& c : cases) {
        all.before.insert(c.before.begin(), c.before.end());
        all.after.insert(c.after.begin(), c.after.end());
        all.drifted.insert(c.drifted.begin(), c.drifted.end());
    }
    // Both runs patch the same root, but `ours` plants the target anew each time. The merged case
    // has drifted files, so only the trees of the two programs are compared.
    compare(all, true);
    compare(all, false);
}

}  // namespace
