/*
 * Runs the glob tool on real files in a temporary workspace and compares its entries, messages and
 * errors word for word. Most tests build a small tree, then pass JSON arguments through the
 * fixture's helpers to Glob::run; the title test goes through invoke and render instead. An entry
 * holds the mode, the size or `-`, and the path, so expectations depend on the exact content
 * written. ElementsAre compares by position, which makes the listing order part of each such
 * check.
 */
#include "extensions/fs/src/tools/glob.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::tools::glob::Glob;
using nlohmann::json;
using testing::ElementsAre;
namespace stdfs = std::filesystem;
namespace view = extension_common::view;

class GlobTool : public fs_test::WorkspaceTree {
  protected:
    Glob::Output output(const json& arguments) {
        auto result = Glob::run(*context, arguments);
        // The error is streamed only when the expectation fails, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(result) << result.error();
        return result ? std::move(*result) : Glob::Output{};
    }
    std::vector<std::string> entries(const json& arguments) {
        return output(arguments).page["entries"].get<std::vector<std::string>>();
    }
    std::string message(const json& arguments) {
        return output(arguments).page["message"].get<std::string>();
    }
    std::string failure(const json& arguments) {
        auto result = Glob::run(*context, arguments);
        EXPECT_FALSE(result);
        // An unexpected success gives an empty string, so the caller's comparison with the error
        // text fails as well.
        return result ? "" : result.error();
    }
    // The header once the call has run, its icon shown.
    std::string title(const json& arguments) {
        auto task = Glob(*context).invoke(arguments, {});
        task->advance();
        auto spans = task->render();
        // Only the first four spans are compared, and render() must give at least that many for
        // this range to be valid.
        return view::text(core::Spans(spans.begin(), spans.begin() + 4));
    }
};

TEST_F(GlobTool, MatchesPathsRelativeToTheSearchDirectory) {
    write("a.rs", "fn a() {}\n");
    write("src/b.rs", "");
    EXPECT_THAT(entries({{"pattern", "*.rs"}}), ElementsAre("-rw-rw-rw- 10 a.rs"));
    EXPECT_THAT(entries({{"pattern", "**/*.rs"}}),
                ElementsAre("-rw-rw-rw- 10 a.rs", "-rw-rw-rw- 0 src/b.rs"));
    // The pattern is matched relative to `src`, yet the entry is still printed relative to the
    // workspace root.
    EXPECT_THAT(entries({{"pattern", "*.rs"}, {"path", "src"}}),
                ElementsAre("-rw-rw-rw- 0 src/b.rs"));
    EXPECT_EQ(entries({{"pattern", json::array({"*.rs"})}}), entries({{"pattern", "*.rs"}}));
    // The walk sets the order, not the pattern list: `src` is given first but listed second.
    // Matching a directory does not list its contents.
    EXPECT_THAT(entries({{"pattern", json::array({"src", "a.rs"})}}),
                ElementsAre("-rw-rw-rw- 10 a.rs", "drwxrwxrwx - src/"));
}

TEST_F(GlobTool, ListsEntriesInWalkOrderWithModesAndSizes) {
    write("a.txt", "1");
    write("b/x.rs", "22");
    write("c.txt", "333");
    write(".hidden", "");
    write(".git/config", "");
    stdfs::create_symlink("b", root / "link");
    auto read_only = write("ro.txt", "");
    // The mode text has the same read and write letters for owner, group and others: this file
    // gives others no access, yet shows `r--` three times.
    stdfs::permissions(read_only, stdfs::perms::owner_read | stdfs::perms::group_read);
    // Hidden files are listed but `.git` is not. The link is shown with its target rather than as
    // the directory it points to.
    EXPECT_THAT(entries({{"pattern", "*"}}),
                ElementsAre("-rw-rw-rw- 0 .hidden", "-rw-rw-rw- 1 a.txt", "drwxrwxrwx - b/",
                            "-rw-rw-rw- 3 c.txt", "lrw-rw-rw- - link -> b", "-r--r--r-- 0 ro.txt"));
    EXPECT_THAT(entries({{"pattern", "**"}, {"exclude", json::array({".*", "ro.txt", "link"})}}),
                ElementsAre("-rw-rw-rw- 1 a.txt", "drwxrwxrwx - b/", "-rw-rw-rw- 2 b/x.rs",
                            "-rw-rw-rw- 3 c.txt"));
    EXPECT_EQ(fs::tools::glob::mode_text('d', true), "dr-xr-xr-x");
}

TEST_F(GlobTool, ExcludesDirectoriesWithTheirContents) {
    write("target/a.o", "");
    write("src/target/b.o", "");
    write("src/c.o", "");
    EXPECT_THAT(entries({{"pattern", "**/*.o"}, {"exclude", "target"}}),
                ElementsAre("-rw-rw-rw- 0 src/c.o", "-rw-rw-rw- 0 src/target/b.o"));
    EXPECT_THAT(entries({{"pattern", "**/*.o"}, {"exclude", json::array({"**/target"})}}),
                ElementsAre("-rw-rw-rw- 0 src/c.o"));
}

TEST_F(GlobTool, FiltersByTypeOnlyFiles) {
    write("lib.rs", "");
    write("lib.py", "");
    mkdir("dir.rs");
    stdfs::create_symlink("lib.rs", root / "link.rs");
    // The directory and the link also have names ending in `.rs`, but a type filter lets only
    // regular files through.
    EXPECT_THAT(entries({{"pattern", "*"}, {"type", "rust"}}), ElementsAre("-rw-rw-rw- 0 lib.rs"));
    // One unknown name refuses the whole call, even beside a valid one.
    EXPECT_EQ(failure({{"pattern", "*"}, {"type", json::array({"rust", "rs"})}}),
              "unknown type `rs`; did you mean `rust`?");
}

TEST_F(GlobTool, HonoursIgnoreRulesUnlessAsked) {
    run({"git", "init", "-q"});
    write(".gitignore", "build/\n");
    write("build/out.txt", "");
    write("keep.txt", "");
    EXPECT_THAT(entries({{"pattern", "**/*.txt"}}), ElementsAre("-rw-rw-rw- 0 keep.txt"));
    // The flag is accepted as the string "true" as well as a boolean.
    EXPECT_THAT(entries({{"pattern", "**/*.txt"}, {"includeIgnored", "true"}}),
                ElementsAre("-rw-rw-rw- 0 build/out.txt", "-rw-rw-rw- 0 keep.txt"));
}

TEST_F(GlobTool, SortsByModificationTimeStably) {
    auto old_time = stdfs::file_time_type::clock::now() - std::chrono::hours(2);
    for (auto name : {"a", "b", "c", "d"}) {
        write(name, "");
        // The time is set after writing, which would otherwise change it. All four files share one
        // exact time; then `c` is moved an hour later, so it comes first and the tied a, b and d
        // keep their walk order.
        stdfs::last_write_time(root / name, old_time);
    }
    stdfs::last_write_time(root / "c", old_time + std::chrono::hours(1));
    auto page = output({{"pattern", "?"}, {"sort", "modified"}}).page;
    EXPECT_THAT(
        page["entries"].get<std::vector<std::string>>(),
        ElementsAre("-rw-rw-rw- 0 c", "-rw-rw-rw- 0 a", "-rw-rw-rw- 0 b", "-rw-rw-rw- 0 d"));
    EXPECT_EQ(page["message"], "Found 4 entries matching `?`, most recently modified first.");
    EXPECT_EQ(output({{"pattern", "?"}, {"sort", {{"modified", nullptr}}}}).page["entries"],
              page["entries"]);
    EXPECT_EQ(failure({{"pattern", "?"}, {"sort", "size"}}),
              "invalid fs_glob parameters: sort: unknown variant `size`, expected `name` or "
              "`modified`");
    EXPECT_EQ(failure({{"pattern", "?"}, {"sort", 1}}),
              "invalid fs_glob parameters: sort: invalid type: integer `1`, expected string or "
              "map");
}

TEST_F(GlobTool, PagesTheWholeListing) {
    for (int i = 0; i < 250; ++i)
        write(fmt::format("f{:03}", i), "");
    // Offsets count from 1 and the default page holds 100 entries, so the next page starts at 101.
    // Offset 201 leaves entries 201 to 250, which is 50 and the end, hence no `nextOffset`.
    auto page = output({{"pattern", "*"}}).page;
    EXPECT_EQ(page["entries"].size(), 100u);
    EXPECT_EQ(page["total"], 250);
    EXPECT_EQ(page["nextOffset"], 101);
    EXPECT_EQ(page["message"],
              "Found 250 entries matching `*`. Showing entries 1-100 of 250; use offset=101 to "
              "continue.");
    // The header counts all matches, not just those on the page.
    EXPECT_EQ(output({{"pattern", "*"}}).spans, fs::tools::meta_spans({"250 matches"}));
    auto last = output({{"pattern", "*"}, {"offset", 201}}).page;
    EXPECT_EQ(last["entries"].size(), 50u);
    EXPECT_FALSE(last.contains("nextOffset"));
    EXPECT_EQ(failure({{"pattern", "*"}, {"offset", 251}}),
              "offset 251 is past the end of the 250 entries");
    EXPECT_EQ(failure({{"pattern", "*"}, {"limit", 1001}}), "limit must be between 1 and 1000");
    EXPECT_EQ(failure({{"pattern", "*"}, {"offset", 0}}), "offset must be greater than zero");
    // JSON keys in byte order.
    EXPECT_EQ(output({{"pattern", "f000"}}).page.dump(),
              R"({"entries":["-rw-rw-rw- 0 f000"],"message":"Found 1 entry matching `f000`.",)"
              R"("offset":1,"total":1})");
}

TEST_F(GlobTool, ExplainsWhyNothingMatched) {
    write("src/a.rs", "");
    EXPECT_EQ(message({{"pattern", "*.rs"}}),
              "No entries match `*.rs`. The pattern only matches entries directly in the search "
              "directory; use `**/*.rs` to match them in subdirectories too. Paths excluded by "
              "`.gitignore` were skipped; set `includeIgnored` to match them.");
    EXPECT_EQ(message({{"pattern", "src/*.py"}, {"includeIgnored", true}, {"type", "py"}}),
              "No entries match `src/*.py` of type `py`. Entries that `exclude` or `type` filter "
              "out were skipped.");
    EXPECT_EQ(message({{"pattern", json::array({"src/*.py", "*.py"})},
                       {"includeIgnored", true},
                       {"path", "src"},
                       {"exclude", json::array({"x", "y"})}}),
              "No entries match `src/*.py` or `*.py` in `src` excluding `x` or `y`. Patterns "
              "without `/` only match entries directly in the search directory; start them with "
              "`**/` to match them in subdirectories too. Entries that `exclude` or `type` "
              "filter out were skipped.");
    // With no matches, an offset past the end is not an error, unlike offset 251 of 250 entries.
    auto empty = output({{"pattern", "*.zz"}, {"offset", 5}});
    EXPECT_EQ(empty.page["total"], 0);
    EXPECT_EQ(empty.spans, fs::tools::meta_spans({"no matches"}));
}

TEST_F(GlobTool, CountsWhatCouldNotBeRead) {
    KORVEL_UNPRIVILEGED();
    write("locked/inner/x.txt", "");
    write("a.txt", "");
    stdfs::permissions(root / "locked" / "inner", stdfs::perms::none);
    // The unreadable folder is counted although it lies below the excluded `locked`, and the call
    // still succeeds with what it could read.
    EXPECT_EQ(message({{"pattern", "*.txt"}, {"exclude", "locked"}}),
              "Found 1 entry matching `*.txt` excluding `locked`. Skipped 1 entry that could not "
              "be read.");
    // TearDown restores permissions on the base folder only and ignores errors, so without this
    // line the locked folder could be left behind.
    stdfs::permissions(root / "locked" / "inner", stdfs::perms::owner_all);
}

TEST_F(GlobTool, RefusesBadCalls) {
    write("file.txt", "");
    EXPECT_EQ(failure({{"pattern", json::array()}}), "pattern must contain at least one glob");
    EXPECT_EQ(failure({{"pattern", "*"}, {"path", "file.txt"}}),
              "glob path `file.txt` is not a directory");
    EXPECT_EQ(failure({{"pattern", "*"}, {"path", "missing"}}), "`missing` does not exist");
    EXPECT_EQ(failure({{"pattern", "[a"}}),
              "error parsing glob '[a': unclosed character class; missing ']'");
    EXPECT_EQ(failure(json::object()), "invalid fs_glob parameters: missing field `pattern`");
    EXPECT_EQ(failure({{"pattern", 3}}),
              "invalid fs_glob parameters: pattern: a string or an array of strings");
    EXPECT_EQ(failure({{"pattern", "*"}, {"depth", 3}}),
              "invalid fs_glob parameters: depth: unknown field `depth`, expected one of "
              "`pattern`, `path`, `exclude`, `type`, `includeIgnored`, `sort`, `offset`, `limit`");
    EXPECT_EQ(failure(json::array({"*"})),
              "invalid fs_glob parameters: invalid length 1, expected struct Parameters with 8 "
              "elements");
    EXPECT_EQ(failure("*"),
              "invalid fs_glob parameters: invalid type: string \"*\", expected struct Parameters");
    // An array gives the parameters by position, in the order of the field list above. These five
    // run from `pattern` to `includeIgnored`; the three left out take their defaults, whereas the
    // single element above is too short.
    EXPECT_THAT(entries(json::array({"*.txt", nullptr, json::array(), json::array(), false})),
                ElementsAre("-rw-rw-rw- 0 file.txt"));
}

TEST_F(GlobTool, TitlesTheCall) {
    EXPECT_EQ(title({{"pattern", json::array({"*.rs", "*.toml"})},
                     {"path", "src"},
                     {"type", "rust"},
                     {"exclude", "target"}}),
              "✱ Find files matching *.rs, *.toml in src of type rust excluding target");
    // Arguments that do not parse still give a title, just without details.
    EXPECT_EQ(title({{"pattern", 1}}), "✱ Find files");
    Glob tool(*context);
    auto info = tool.info();
    EXPECT_EQ(info.name, "fs_glob");
    EXPECT_EQ(info.parameters["required"], json::array({"pattern"}));
    // A new parameter changes this count and also the field list and the "8 elements" text
    // expected in RefusesBadCalls.
    EXPECT_EQ(info.parameters["properties"].size(), 8u);
}

}  // namespace
