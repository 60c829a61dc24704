/*
 * Tests `Read` by two routes: the static `run`, which turns JSON arguments into an output or an
 * error text, and the task from `invoke`, which renders a title and does its work in `advance`.
 * The fixture fills a workspace before each test and wraps both routes in small helpers, so a case
 * is often one call and one expected string. The text of a result sits in `contents`, while
 * `spans` and `rows` hold its styled summary. Many strings are compared whole, so a change of
 * wording in the tool has to be made here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools/read.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using core::session::Content;
using core::session::ToolOutcome;
using fs::tools::read::Read;
using nlohmann::json;
using testing::ElementsAre;
namespace view = extension_common::view;

class ReadTool : public fs_test::WorkspaceTree {
  protected:
    void SetUp() override {
        // An override replaces the base's set-up, so it has to be called by hand, and before the
        // first `write` into the tree.
        WorkspaceTree::SetUp();
        std::string lines;
        // 3000 lines exceed the default limit of 2000, so a plain read is cut and has a range to
        // report. Both files get the same content, which leaves the arguments as the cause of any
        // difference between their results.
        for (int i = 1; i <= 3000; ++i)
            lines += "line " + std::to_string(i) + "\n";
        write("a.txt", lines);
        write("b.txt", lines);
        // The empty file lies three levels below `src`, so depths 1, 2 and 3 give three different
        // listings: `x/`, then also `x/y/`, then also `x/y/z.rs`.
        write("src/x/y/z.rs", "");
    }

    Read::Output output(const json& arguments) {
        auto result = Read::run(*context, arguments);
        // The streamed `error()` is evaluated only when the expectation fails, so it is not called
        // on a result that holds a value. A failed run yields an empty output, and the test goes
        // on with the failure recorded.
        EXPECT_TRUE(result) << result.error();
        return result ? std::move(*result) : Read::Output{};
    }

    // Counterpart of `output` for calls that must fail. An unexpected success is recorded as a
    // test failure and gives an empty string, which then also differs from the message the caller
    // expects.
    std::string failure(const json& arguments) {
        auto result = Read::run(*context, arguments);
        EXPECT_FALSE(result);
        return result ? "" : result.error();
    }

    // Takes the text of each content in order. `std::get` throws if a content is of another kind,
    // so a test using this also checks that the tool returned nothing but text.
    static std::vector<std::string> texts(const Read::Output& output) {
        std::vector<std::string> result;
        for (const auto& content : output.contents) {
            result.push_back(std::get<Content::Text>(content.kind).text);
        }
        return result;
    }

    // The first and last line numbers shown in a text of numbered lines.
    static std::pair<int, int> shown(const std::string& text) {
        int first = std::stoi(text.substr(0, text.find(':')));
        // A cut text ends with a blank line and a note in parentheses, which must go before the
        // last line is looked up. Without a note `find` gives `npos`, and `substr` then keeps the
        // whole text.
        auto note = text.find("\n\n(");
        auto body = text.substr(0, note);
        auto last_line = body.substr(body.rfind('\n') + 1);
        return {first, std::stoi(last_line.substr(0, last_line.find(':')))};
    }

    // Renders the task without advancing it, so this is the title shown before anything has run.
    // It therefore has to work for paths that do not exist and for arguments that `run` would
    // reject.
    std::string title(const json& arguments) {
        auto task = Read(*context).invoke(arguments, {});
        auto spans = task->render();
        return view::text(spans);
    }
};

TEST_F(ReadTool, DescribesItselfToTheModel) {
    auto info = Read(*context).info();
    EXPECT_EQ(info.name, "fs_read");
    EXPECT_EQ(info.description,
              "Reads files or lists directories in the workspace; read several paths in one call, "
              "each with its own range if needed. Text lines are numbered and cut at 2000 "
              "characters, binary files are shown as a hexdump of 16 bytes per line, and a note "
              "tells how to continue when more lines follow.");
    // The schema is compared as dumped text, in which the keys of each object stand in
    // alphabetical order. A new parameter therefore goes to its sorted place in this string, not
    // to the end.
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"depth":{"default":1,"description":"Levels of subdirectories that directories list, unless they set their own; entries excluded by `.gitignore` are not descended into.","minimum":1,"type":"integer"},"limit":{"default":2000,"description":"Maximum number of lines or entries of each path without its own.","minimum":1,"type":"integer"},"offset":{"default":1,"description":"One-based line or directory entry to start at, in each path without its own.","minimum":1,"type":"integer"},"paths":{"description":"Paths relative to the workspace root, such as `src/main.rs`, or objects such as `{\"path\": \"src/main.rs\", \"offset\": 100, \"limit\": 50}` that override the range of one path; avoid absolute paths.","items":{"anyOf":[{"type":"string"},{"additionalProperties":false,"properties":{"depth":{"minimum":1,"type":"integer"},"limit":{"minimum":1,"type":"integer"},"offset":{"minimum":1,"type":"integer"},"path":{"type":"string"}},"required":["path"],"type":"object"}]},"minItems":1,"type":"array"}},"required":["paths"],"type":"object"})");
}

TEST_F(ReadTool, OnePathShowsItsTextAlone) {
    write("small.txt", "one\ntwo\n");
    auto read = output({{"paths", {"small.txt"}}});
    EXPECT_THAT(texts(read), ElementsAre("1: one\n2: two"));
    EXPECT_EQ(view::text(read.spans), "2 lines · 8 B");
    EXPECT_TRUE(read.rows.empty());
    // The file has 28,893 bytes: 18,000 for `line `, the space and the newlines, and 10,893 for
    // the digits. Divided by 1024 that is 28.2, shown as 28 KB.
    EXPECT_EQ(view::text(output({{"paths", {"a.txt"}}}).spans), "L1–2000 of 3000 · 28 KB");
    EXPECT_EQ(failure({{"paths", {"missing.txt"}}}), "`missing.txt` does not exist");
}

TEST_F(ReadTool, EachPathTakesTheCallsRangeUnlessItSetsItsOwn) {
    EXPECT_EQ(
        shown(texts(output({{"paths", {{{"path", "a.txt"}, {"offset", 100}}}}, {"limit", 50}}))[0]),
        std::pair(100, 149));
    auto both =
        texts(output({{"paths", {"a.txt", {{"path", "b.txt"}, {"limit", 10}}}}, {"offset", 5}}));
    ASSERT_EQ(both.size(), 2u);
    // `a.txt` takes the call's offset and the default limit, so it ends at 5 + 2000 - 1 = 2004.
    // `b.txt` sets its own limit of 10 and ends at 14.
    EXPECT_EQ(shown(both[0].substr(both[0].find('\n') + 1)), std::pair(5, 2004));
    EXPECT_EQ(shown(both[1].substr(both[1].find('\n') + 1)), std::pair(5, 14));
    EXPECT_EQ(shown(texts(output({{"paths", {"a.txt"}}, {"offset", "5"}}))[0]).first, 5)
        << "numbers may come as JSON text";
    EXPECT_EQ(texts(output({{"paths", {{{"path", "src"}, {"depth", 3}}}}, {"depth", 1}}))[0],
              "x/\nx/y/\nx/y/z.rs");
    EXPECT_EQ(texts(output({{"paths", {"src"}}, {"depth", 2}}))[0], "x/\nx/y/");
    EXPECT_EQ(texts(output(json::array({json::array({"src"}), 1, 2000, 2})))[0], "x/\nx/y/")
        << "the arguments may come as an array in field order";
}

TEST_F(ReadTool, BoundsAndParametersAreCheckedBeforeAnythingIsRead) {
    EXPECT_EQ(failure({{"paths", json::array()}}), "paths must contain at least one path");
    // Offset and limit are both zero here, and the offset is the one reported.
    EXPECT_EQ(failure({{"paths", {"a.txt"}}, {"offset", 0}, {"limit", 0}}),
              "offset must be greater than zero");
    EXPECT_EQ(failure({{"paths", {"a.txt"}}, {"limit", 0}}), "limit must be greater than zero");
    EXPECT_EQ(failure({{"paths", {"a.txt"}}, {"depth", 0}}), "depth must be greater than zero");
    // The missing file comes first in the list, yet the message is about the second path: the
    // bounds of the whole list are checked before a file is looked up.
    EXPECT_EQ(failure({{"paths", {"missing.txt", {{"path", "b.txt"}, {"depth", 0}}}}}),
              "depth of `b.txt` must be greater than zero");
    // A bounds message names the path as it was written, `./` included, unlike the headers of a
    // result.
    EXPECT_EQ(failure({{"paths", {{{"path", "./b.txt"}, {"offset", 0}, {"limit", 0}}}}}),
              "offset of `./b.txt` must be greater than zero");
    EXPECT_EQ(failure({{"paths", "a.txt"}}),
              "invalid fs_read parameters: paths: invalid type: string \"a.txt\", expected a "
              "sequence");
    EXPECT_EQ(failure({{"paths", {{{"offset", 1}, {"extra", true}}}}}),
              "invalid fs_read parameters: paths[0]: a path, or an object with a `path` and "
              "optional `offset`, `limit`, and `depth`");
    EXPECT_EQ(failure({{"paths", {"a.txt"}}, {"force", true}}),
              "invalid fs_read parameters: force: unknown field `force`, expected one of `paths`, "
              "`offset`, `limit`, `depth`");
    EXPECT_EQ(failure(json::object()), "invalid fs_read parameters: missing field `paths`");
}

TEST_F(ReadTool, SeveralPathsAreLaidOutUnderHeaders) {
    write("one.txt", "only\n");
    // One path that fails does not fail the call. Its error takes the place of its text under its
    // own header, and the summary counts it apart from the files.
    auto read = output({{"paths", {"one.txt", "missing.txt"}}});
    EXPECT_THAT(texts(read),
                ElementsAre("==> one.txt <==\n1: only",
                            "==> missing.txt <==\nerror: `missing.txt` does not exist"));
    EXPECT_EQ(view::text(read.spans), "1 file · 1 failed");
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_THAT(view::text(read.rows[0]), testing::HasSubstr("one.txt · 1 line · 5 B"));
    EXPECT_THAT(view::text(read.rows[1]),
                testing::HasSubstr("missing.txt · `missing.txt` does not exist"));
    core::Style red{.color = core::Color::Red};
    EXPECT_EQ(read.rows[1].back(), core::Span::text("`missing.txt` does not exist", red));

    auto mixed = output({{"paths", {"src", "./one.txt"}}});
    EXPECT_EQ(view::text(mixed.spans), "1 file · 1 directory");
    EXPECT_EQ(texts(mixed)[1], "==> one.txt <==\n1: only") << "headers show the display form";

    // With no path left that could be read, the call itself fails, and its message joins the
    // errors in the order of the paths, one per line.
    EXPECT_EQ(failure({{"paths", {"gone.txt", "lost.txt"}}}),
              "`gone.txt` does not exist\n`lost.txt` does not exist");
}

TEST_F(ReadTool, TitlesNameWhatIsRead) {
    EXPECT_THAT(title({{"paths", {"./a.txt"}}}), testing::HasSubstr("Read a.txt"));
    EXPECT_THAT(title({{"paths", {"not/there.txt"}}}), testing::HasSubstr("Read not/there.txt"));
    EXPECT_THAT(title({{"paths", {"a.txt", "b.txt", "src"}}}), testing::HasSubstr("Read 3 paths"));
    EXPECT_THAT(title({{"paths", json::array()}}), testing::HasSubstr("Read 0 paths"));
    // `paths` is a string instead of an array, which `run` rejects, but the title still needs some
    // wording.
    EXPECT_THAT(title({{"paths", "a.txt"}}), testing::HasSubstr("Read a path"));
}

TEST_F(ReadTool, TheTaskRunsOnceAtItsFirstAdvance) {
    auto task = Read(*context).invoke({{"paths", {"src"}}}, {});
    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    const auto& contents = std::get<ToolOutcome::Output>(outcome->kind).contents;
    EXPECT_EQ(std::get<Content::Text>(contents.at(0).kind).text, "x/");
    EXPECT_THAT(view::text(task->render()), testing::HasSubstr("1 entry"));

    auto failing = Read(*context).invoke({{"paths", {"missing"}}}, {});
    auto failed = failing->advance();
    ASSERT_TRUE(failed);
    EXPECT_EQ(std::get<ToolOutcome::Failure>(failed->kind).message, "`missing` does not exist");

    auto cancelled = Read(*context).invoke({{"paths", {"src"}}}, {});
    // Cancelling before the first `advance` means the work never starts, and the next `advance`
    // reports `NotRun` rather than an output or a failure.
    cancelled->cancel();
    auto not_run = cancelled->advance();
    ASSERT_TRUE(not_run);
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::NotRun>(not_run->kind));
}

}  // namespace
