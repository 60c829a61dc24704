/*
 * Exercises the search tool from its JSON arguments to the page, message and details it returns,
 * over small trees written by each test. Most checks go through `Grep::run`, whose result is
 * either a page or a failure text, and compare wording exactly because that text is what the
 * caller reads. The page holds its items under `lines`, `files` or `counts`, following the
 * `output` argument, and offsets count the same units. The last test goes through `invoke`
 * instead, to see the title drawn for a call.
 */
#include "extensions/fs/src/tools/grep.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::tools::grep::Grep;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
namespace stdfs = std::filesystem;
namespace view = extension_common::view;

// The helpers split the two outcomes of a run: `result` and those built on it expect success,
// while `failure` expects an error and returns its text. Unexpected outcomes are recorded without
// ending the test.
class GrepTool : public fs_test::WorkspaceTree {
  protected:
    Grep::Result result(const json& arguments) {
        auto found = Grep::run(*context, arguments);
        EXPECT_TRUE(found) << found.error();
        return found ? std::move(*found) : Grep::Result{};
    }
    std::vector<std::string> items(const json& arguments, std::string_view key = "lines") {
        // `key` has to fit the `output` argument: with `files` or `counts` the items are not under
        // `lines`.
        return result(arguments).page[std::string(key)].get<std::vector<std::string>>();
    }
    std::string message(const json& arguments) {
        return result(arguments).page["message"].get<std::string>();
    }
    std::string failure(const json& arguments) {
        auto found = Grep::run(*context, arguments);
        EXPECT_FALSE(found);
        return found ? "" : found.error();
    }
};

TEST_F(GrepTool, ListsMatchingLinesAsRipgrepDoes) {
    write("a.txt", "one\ntwo\nthree\n");
    write("b/c.txt", "zero two\n");
    auto found = result({{"pattern", "t[wh]"}});
    // The whole page is compared as text, so an added or missing field fails here. The keys come
    // out in alphabetical order, as the JSON library sorts them.
    EXPECT_EQ(found.page.dump(),
              R"({"lines":["a.txt:2:two","a.txt:3:three","b/c.txt:1:zero two"],)"
              R"("message":"Found 3 matching lines in 2 files.","offset":1,"total":3})");
    EXPECT_EQ(found.details, (view::Details{fs::tools::meta_spans({"3 matches in 2 files"}), {}}));
    // The context is given as the string "1" and is accepted as a number. With context, `--` also
    // parts the two files, though the listing without context above has no separator.
    EXPECT_THAT(
        items({{"pattern", "t[wh]"}, {"context", "1"}}),
        ElementsAre("a.txt-1-one", "a.txt:2:two", "a.txt:3:three", "--", "b/c.txt:1:zero two"));
    EXPECT_THAT(items({{"pattern", "two"}, {"output", "files"}}, "files"),
                ElementsAre("a.txt", "b/c.txt"));
    // Counts are of matching lines: `two` and `three` give 2 for the first file.
    EXPECT_THAT(items({{"pattern", "t"}, {"output", "counts"}}, "counts"),
                ElementsAre("a.txt:2", "b/c.txt:1"));
}

TEST_F(GrepTool, SearchesAsTheOptionsSay) {
    write("a.txt", "Foo\nfoo\na.b\naxb\nfirst\nsecond\n");
    EXPECT_THAT(items({{"pattern", "foo"}}), ElementsAre("a.txt:2:foo"));
    EXPECT_THAT(items({{"pattern", "foo"}, {"ignoreCase", true}}),
                ElementsAre("a.txt:1:Foo", "a.txt:2:foo"));
    EXPECT_THAT(items({{"pattern", "a.b"}}), ElementsAre("a.txt:3:a.b", "a.txt:4:axb"));
    EXPECT_THAT(items({{"pattern", "a.b"}, {"literal", "true"}}), ElementsAre("a.txt:3:a.b"));
    EXPECT_THAT(items({{"pattern", "first\\nsecond"}, {"multiline", true}}),
                ElementsAre("a.txt:5:first", "a.txt:6:second"));
    // The unclosed parenthesis would be refused as a regular expression. As literal text it is a
    // valid search that finds nothing, so the call succeeds with an empty list.
    EXPECT_THAT(items({{"pattern", "(unclosed"}, {"literal", true}}), IsEmpty());
}

TEST_F(GrepTool, FiltersFilesByGlobsAndTypes) {
    write("src/main.rs", "hit\n");
    write("src/deep/lib.rs", "hit\n");
    write("src/notes.md", "hit\n");
    write("target/out.rs", "hit\n");
    EXPECT_THAT(items({{"pattern", "hit"}, {"include", "*.rs"}}),
                ElementsAre("src/deep/lib.rs:1:hit", "src/main.rs:1:hit", "target/out.rs:1:hit"));
    // A glob with a slash is matched against the path and its `*` stays within one folder, so
    // `src/deep/lib.rs` is left out. The bare `*.rs` above matches names at any depth.
    EXPECT_THAT(items({{"pattern", "hit"}, {"include", "src/*.rs"}}),
                ElementsAre("src/main.rs:1:hit"));
    EXPECT_THAT(items({{"pattern", "hit"}, {"type", "rust"}, {"exclude", "target"}}),
                ElementsAre("src/deep/lib.rs:1:hit", "src/main.rs:1:hit"));
    // Excluding the name `deep` drops the whole folder, not just a file of that name.
    EXPECT_THAT(
        items({{"pattern", "hit"}, {"exclude", json::array({"deep", "*.md"})}, {"path", "src"}}),
        ElementsAre("src/main.rs:1:hit"));
    // A file as the search start: path globs never match it, name globs do.
    EXPECT_THAT(items({{"pattern", "hit"}, {"path", "src/main.rs"}, {"include", "src/*.rs"}}),
                IsEmpty());
    EXPECT_THAT(items({{"pattern", "hit"}, {"path", "src/main.rs"}, {"include", "main.rs"}}),
                ElementsAre("src/main.rs:1:hit"));
}

TEST_F(GrepTool, PassesOverFilesThatAreNotUtf8) {
    write("bad.txt", "needle \xff\xfe\n");
    // The length is passed because construction from a plain C string would stop at the NUL. It
    // counts 6 + 1 + 4 + 1 = 12 bytes, and the 21 below is 10 for `nul.txt:1:` plus 11 for the
    // line.
    write("nul.txt", std::string("needle\0here\n", 12));
    write("good.txt", "needle\n");
    auto found = result({{"pattern", "needle"}});
    EXPECT_THAT(found.page["lines"].get<std::vector<std::string>>(),
                ElementsAre("good.txt:1:needle", std::string("nul.txt:1:needle\0here", 21)));
    // The file with invalid bytes is left out without a note in the message, unlike the unreadable
    // file in the next test.
    EXPECT_EQ(found.page["message"], "Found 2 matching lines in 2 files.");
}

TEST_F(GrepTool, CountsFilesThatCouldNotBeRead) {
    // The test depends on the mode set below blocking the read, and permission bits do not hold
    // back root.
    KORVEL_UNPRIVILEGED();
    write("a.txt", "needle\n");
    auto locked = write("locked.txt", "needle\n");
    stdfs::permissions(locked, stdfs::perms::none);
    EXPECT_EQ(message({{"pattern", "needle"}}),
              "Found 1 matching line in 1 file. Skipped 1 entry that could not be read.");
}

TEST_F(GrepTool, PagesByMatchingLinesOrFiles) {
    // Five files of 50 lines and two of one line give 252 matching lines in 7 files, the totals
    // used below.
    for (int f = 0; f < 5; ++f) {
        std::string content;
        for (int i = 0; i < 50; ++i)
            content += "match\n";
        write(fmt::format("f{}.txt", f), content);
    }
    write("g1.txt", "match\n");
    write("g2.txt", "match\n");
    auto first = result({{"pattern", "match"}});
    EXPECT_EQ(first.page["lines"].size(), 100u);
    EXPECT_EQ(first.page["total"], 252);
    // Offsets start at one, so a default page of 100 ends at 100 and the next begins at 101.
    EXPECT_EQ(first.page["nextOffset"], 101);
    EXPECT_EQ(first.page["message"],
              "Found 252 matching lines in 7 files. Showing matching lines 1-100 of 252; use "
              "offset=101 to continue.");
    // The page runs across a file boundary: matches 49 and 50 are the last of `f0.txt`, and match
    // 51 is the first of `f1.txt`.
    auto middle = items({{"pattern", "match"}, {"offset", 49}, {"limit", 3}});
    EXPECT_THAT(middle, ElementsAre("f0.txt:49:match", "f0.txt:50:match", "f1.txt:1:match"));
    auto context_page = items({{"pattern", "match"}, {"offset", 50}, {"limit", 1}, {"context", 2}});
    EXPECT_THAT(context_page, ElementsAre("f0.txt:50:match"));  // context stops at other matches
    auto files = result({{"pattern", "match"}, {"output", "files"}, {"limit", 5}});
    // With `files` the total, limit and offset count files, so 5 of 7 are shown and the next page
    // starts at 6.
    EXPECT_EQ(files.page["total"], 7);
    EXPECT_EQ(files.page["files"].size(), 5u);
    EXPECT_EQ(files.page["nextOffset"], 6);
    // 252 is the last valid offset. The counts below are paged by file, where 8 is already past
    // the end of 7.
    EXPECT_EQ(failure({{"pattern", "match"}, {"offset", 253}}),
              "offset 253 is past the end of the 252 matching lines");
    EXPECT_EQ(failure({{"pattern", "match"}, {"output", "counts"}, {"offset", 8}}),
              "offset 8 is past the end of the 7 files");
}

TEST_F(GrepTool, ExplainsWhyNothingMatched) {
    write("a.txt", "text\n");
    // An offset of 5 is no failure when there are no matches at all; the explanation is returned
    // and the offset is echoed.
    auto none = result({{"pattern", "foo.bar"}, {"offset", 5}});
    EXPECT_EQ(none.page.dump(),
              R"({"lines":[],"message":"No lines match `foo.bar`. Paths excluded by `.gitignore` )"
              R"(were skipped; set `includeIgnored` to search them. The pattern is a regular )"
              R"(expression; set `literal` to search for it as plain text. Set `ignoreCase` to )"
              R"(match letters regardless of their case.","offset":5,"total":0})");
    EXPECT_EQ(none.details, (view::Details{fs::tools::meta_spans({"no matches"}), {}}));
    EXPECT_EQ(message({{"pattern", "foo.bar"},
                       {"literal", true},
                       {"ignoreCase", true},
                       {"includeIgnored", true}}),
              "No lines match `foo.bar`.");
    // Digits alone get no hints: the pattern has no special characters, no letters whose case
    // could differ, and ignored files are already included.
    EXPECT_EQ(message({{"pattern", "1234"}, {"includeIgnored", true}}), "No lines match `1234`.");
    // The line break escape brings the `multiline` hint, and the pattern is shown as it was typed,
    // not with a real line break.
    EXPECT_EQ(message({{"pattern", "1\\n2"}, {"includeIgnored", true}}),
              "No lines match `1\\n2`. The pattern is a regular expression; set `literal` to "
              "search for it as plain text. Set `ignoreCase` to match letters regardless of their "
              "case. Set `multiline` to match across line breaks.");
    // The second sentence names just the filters that were given. It lists `include`, `exclude`
    // and `type` in that order, while the first sentence puts the type before the exclusion.
    EXPECT_EQ(message({{"pattern", "1"},
                       {"includeIgnored", true},
                       {"include", "*.rs"},
                       {"type", "rust"},
                       {"exclude", "target"},
                       {"path", "."}}),
              "No lines match `1` in `.` among files matching `*.rs` of type `rust` excluding "
              "`target`. Only files that pass `include`, `exclude`, and `type` were searched; "
              "loosen them to search more.");
    EXPECT_EQ(
        message(
            {{"pattern", "1"}, {"includeIgnored", true}, {"include", "*.rs"}, {"type", "rust"}}),
        "No lines match `1` among files matching `*.rs` of type `rust`. Only files that "
        "pass `include` and `type` were searched; loosen them to search more.");
}

TEST_F(GrepTool, RefusesBadCalls) {
    write("a.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\n");
    // Both arguments are wrong, and the pattern is the one reported, so its error takes precedence
    // over the context limit.
    EXPECT_EQ(failure({{"pattern", "(ab"}, {"context", 11}}),
              "invalid regular expression: missing closing parenthesis at offset 3; set `literal` "
              "to search for the pattern as plain text");
    EXPECT_EQ(failure({{"pattern", "a"}, {"context", 11}}), "context must be at most 10 lines");
    EXPECT_EQ(failure({{"pattern", "a"}, {"limit", 1001}}), "limit must be between 1 and 1000");
    EXPECT_EQ(failure({{"pattern", "a"}, {"include", "[a"}}),
              "error parsing glob '[a': unclosed character class; missing ']'");
    EXPECT_EQ(failure({{"pattern", "a"}, {"type", "pyhton"}}),
              "unknown type `pyhton`; did you mean `python`?");
    EXPECT_EQ(failure({{"pattern", "a"}, {"path", "missing"}}), "`missing` does not exist");
    EXPECT_EQ(failure({{"pattern", "a"}, {"output", "paths"}}),
              "invalid fs_grep parameters: output: unknown variant `paths`, expected one of "
              "`lines`, `files`, `counts`");
    EXPECT_EQ(failure({{"path", "a"}}), "invalid fs_grep parameters: missing field `pattern`");
    EXPECT_EQ(failure(json::array({"a"})),
              "invalid fs_grep parameters: invalid length 1, expected struct Parameters with 13 "
              "elements");
    EXPECT_EQ(failure({{"pattern", "(a+)+$"}}), "the pattern is too expensive to search `a.txt`");
    // Arguments may also come as an array in field order: the pattern, a null that leaves the
    // second field unset, and a name glob. Three entries are enough here, while the single entry
    // above is refused.
    EXPECT_THAT(items(json::array({"b$", nullptr, "*.txt"})),
                ElementsAre("a.txt:1:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"));
    EXPECT_EQ(items({{"pattern", "b"}, {"context", "3"}}).size(), 1u);
}

TEST_F(GrepTool, TitlesTheCall) {
    auto title = [&](const json& arguments) {
        // Advances the task a single step and reads the first four spans of what it draws, which
        // hold the title. The range needs at least four spans to exist, also for a call with bad
        // arguments.
        auto task = Grep(*context).invoke(arguments, {});
        task->advance();
        auto spans = task->render();
        return view::text(core::Spans(spans.begin(), spans.begin() + 4));
    };
    EXPECT_EQ(title({{"pattern", "main"},
                     {"path", "src"},
                     {"include", json::array({"*.rs", "*.toml"})},
                     {"exclude", "target"}}),
              "⌕ Search for main in src matching *.rs, *.toml excluding target");
    // A pattern of the wrong type still gets a title, a general one without details.
    EXPECT_EQ(title({{"pattern", 1}}), "⌕ Search files");
    auto info = Grep(*context).info();
    EXPECT_EQ(info.name, "fs_grep");
    EXPECT_EQ(info.parameters["properties"].size(), 13u);
    EXPECT_EQ(info.parameters["properties"]["pattern"]["description"],
              "PCRE2 regular expression to search for, or plain text when `literal` is set.");
}

}  // namespace
