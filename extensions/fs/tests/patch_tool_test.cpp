/*
 * Runs the fs_patch tool through the steps of a tool call: `invoke` turns JSON arguments into a
 * task, `render` shows a preview, `advance` does the work and returns the outcome, and a second
 * `render` shows the finished view. The tests compare the rows of the view, the outcome and, where
 * a patch runs or is cancelled, the file on disk. Several only render, so their files are never
 * changed. The order matters, since the same task shows a spinner before `advance` and an icon
 * after it.
 */
#include "extensions/fs/src/tools/patch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/tests/patch_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace view = extension_common::view;
using core::session::ToolOutcome;
using fs::tools::patch::Patch;

class PatchTool : public fs_test::PatchTree {
  protected:
    // The `Patch` is a temporary that is gone before the returned task is used, so the task must
    // not refer to it. `context` and `session` belong to the fixture and outlive the task.
    std::unique_ptr<core::extension::tool::ToolTask> invoke(const nlohmann::json& arguments) {
        return Patch(*context).invoke(arguments, session);
    }
    std::unique_ptr<core::extension::tool::ToolTask> apply(std::string_view text) {
        return invoke(nlohmann::json{{"patchText", text}});
    }

    // The rows of a view as text, the header first.
    static std::vector<std::string> lines(const core::Spans& spans) {
        // Starts with one empty row, so a view without spans still gives a header to compare.
        std::vector<std::string> result(1);
        for (const auto& span : spans) {
            auto text = view::text({span});
            // Only a span that is exactly a newline starts a new row. Styles and links are lost
            // here, and tests that care about them look at the spans.
            if (text == "\n") {
                result.emplace_back();
            } else {
                result.back() += text;
            }
        }
        return result;
    }
};

// The count in the header and the number of added lines both come from `lines`, so the hunk is
// complete and another file diff can be appended directly.
std::string creating(std::string_view path, int lines) {
    std::string text = fmt::format("--- /dev/null\n+++ b/{}\n@@ -0,0 +1,{} @@\n", path, lines);
    for (int i = 1; i <= lines; ++i)
        text += fmt::format("+{}\n", i);
    return text;
}

TEST_F(PatchTool, Info) {
    auto info = Patch(*context).info();
    EXPECT_EQ(info.name, "fs_patch");
    EXPECT_TRUE(info.strict);
    EXPECT_EQ(info.description,
              "Changes several places or files at once with a unified diff, which applies "
              "completely or not at all.");
    // `nlohmann::json` sorts object keys, so the dump has a fixed order and can be compared as
    // text.
    EXPECT_EQ(info.parameters.dump(),
              R"({"additionalProperties":false,"properties":{"patchText":{"description":)"
              R"("Unified diff, as `diff -u` or `git diff` prints it.","type":"string"}},)"
              R"("required":["patchText"],"type":"object"})");
}

// Bad arguments do not make `invoke` fail: it still returns a task, and the error arrives as the
// outcome of `advance`.
TEST_F(PatchTool, ArgumentsThatDoNotReadOrParse) {
    struct Case {
        nlohmann::json arguments;
        std::string failure;
    };
    const Case cases[] = {
        {nlohmann::json::object(), "invalid fs_patch parameters: missing field `patchText`"},
        {{{"patchText", "--- a/x\n"}, {"extra", 1}},
         "invalid fs_patch parameters: extra: unknown field `extra`, expected `patchText`"},
        {{{"patchText", ""}},
         "the patch contains no file diff; every file needs `--- old path` and `+++ new path` "
         "headers followed by `@@` hunks"},
    };
    for (const auto& c : cases) {
        auto task = invoke(c.arguments);
        EXPECT_EQ(lines(task->render()), std::vector<std::string>{" Apply patch"})
            << "a spinner, which is not text, in place of the icon";
        auto outcome = task->advance();
        ASSERT_TRUE(outcome);
        auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind);
        ASSERT_TRUE(failure) << c.arguments.dump();
        EXPECT_EQ(failure->message, c.failure);
        EXPECT_EQ(lines(task->render()), std::vector<std::string>{"✎ Apply patch"})
            << "a failed call has an empty view";
    }
}

TEST_F(PatchTool, OneFile) {
    write("src/a.txt", "1\n2\n3\n");
    auto task = apply("--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1,3 +1,3 @@\n 1\n-2\n+two\n 3\n");
    auto preview = lines(task->render());
    // A removed line carries its number in the old file and an added line its number in the new
    // one, so 2 appears twice.
    EXPECT_EQ(preview, (std::vector<std::string>{" Update src/a.txt · +1 −1", "1   1", "2 - 2",
                                                 "2 + two", "3   3"}));
    // The path is linked to the file.
    auto spans = task->render();
    EXPECT_TRUE(std::any_of(spans.begin(), spans.end(), [](const core::Span& span) {
        return std::holds_alternative<core::Span::Link>(span.kind);
    }));

    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    auto* output = std::get_if<ToolOutcome::Output>(&outcome->kind);
    ASSERT_TRUE(output);
    ASSERT_EQ(output->contents.size(), 1u);
    const auto& json = std::get<core::session::Content::Json>(output->contents[0].kind).value;
    EXPECT_EQ(json.dump(),
              R"({"files":[{"action":"updated","path":"src/a.txt"}],"message":"Applied the patch )"
              R"(to 1 file: updated `src/a.txt`."})");
    // The header is compared separately because its spinner has given way to the icon; the rows
    // below must stay the same after the file has changed on disk.
    auto done = lines(task->render());
    EXPECT_EQ(done[0], "✎ Update src/a.txt · +1 −1");
    EXPECT_EQ(std::vector(done.begin() + 1, done.end()),
              std::vector(preview.begin() + 1, preview.end()))
        << "the view of a success is the preview";
    EXPECT_EQ(read(root / "src/a.txt"), "1\ntwo\n3\n");
}

TEST_F(PatchTool, SeveralFiles) {
    write("a.txt", "a\n");
    write("old.txt", "o\n");
    // The header adds up the files: +1 −1 for the update, +2 for the new file and −1 for the
    // deleted one make +3 −2.
    auto task = apply("--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+A\n" + creating("new.txt", 2) +
                      "--- a/old.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-o\n");
    EXPECT_EQ(lines(task->render()),
              (std::vector<std::string>{" Modify 3 files · +3 −2", "a.txt  +1 −1", "1 - a", "1 + A",
                                        "new.txt (new)  +2", "1 + 1", "2 + 2",
                                        "old.txt (deleted)  −1", "1 - o"}));
    auto spans = task->render();
    // The tag is matched with its leading space, because it is a span of its own with its own
    // style.
    auto tag = std::find_if(spans.begin(), spans.end(),
                            [](const auto& span) { return view::text({span}) == " (new)"; });
    ASSERT_NE(tag, spans.end());
    EXPECT_TRUE(tag->style().dim);
}

TEST_F(PatchTool, MoveWithoutHunks) {
    write("src/a.txt", "a\n");
    auto task = apply(
        "diff --git a/src/a.txt b/src/b.txt\nsimilarity index 100%\n"
        "rename from src/a.txt\nrename to src/b.txt\n");
    // The directory that both paths share is written once, with the differing parts in braces.
    // Without hunks there are neither counts nor rows.
    EXPECT_EQ(lines(task->render()), std::vector<std::string>{" Move src/{a.txt → b.txt}"});
}

TEST_F(PatchTool, PreviewRowLimit) {
    // One line over the limit: the header, 40 rows and the note about the rest make 42. With
    // exactly 40 lines the note is absent.
    auto shown = lines(apply(creating("big.txt", 41))->render());
    ASSERT_EQ(shown.size(), 42u);
    EXPECT_EQ(shown[40], "40 + 40");
    EXPECT_EQ(shown[41], "… 1 more line");

    shown = lines(apply(creating("big.txt", 40))->render());
    ASSERT_EQ(shown.size(), 41u);
    EXPECT_EQ(shown[40], "40 + 40");
}

TEST_F(PatchTool, LineNumbersOfThePreview) {
    write("a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    auto task =
        apply("--- a/a.txt\n+++ b/a.txt\n@@ -5,0 +6,2 @@\n+x\n+y\n@@ -8,2 +10,1 @@\n-8\n 9\n");
    EXPECT_EQ(lines(task->render()),
              (std::vector<std::string>{" Update a.txt · +2 −1", " 6 + x", " 7 + y",
                                        "   ⋯ 2 unchanged lines", " 8 - 8", "10   9"}));
    ASSERT_TRUE(task->advance());
    EXPECT_EQ(read(root / "a.txt"), "1\n2\n3\n4\n5\nx\ny\n6\n7\n9\n");
}

TEST_F(PatchTool, PathsThatDoNotResolveAreShownAsWritten) {
    auto task = apply("--- a/../out.txt\n+++ b/../out.txt\n@@ -1 +1 @@\n-a\n+b\n");
    // The preview still appears for a path outside the root; only `advance` reports the failure,
    // with the `..` resolved.
    EXPECT_EQ(lines(task->render())[0], " Update ../out.txt · +1 −1");
    auto outcome = task->advance();
    auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, fmt::format("path `{}` is outside file system root `{}`",
                                            (base / "out.txt").native(), root.native()));
}

TEST_F(PatchTool, CancelledBeforeItRan) {
    write("a.txt", "a\n");
    auto task = apply("--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+b\n");
    // Cancelling before the first `advance` gives the outcome NotRun and leaves the file alone.
    // The view then keeps only the header, without counts, and its icon in the first span turns
    // red.
    task->cancel();
    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::NotRun>(outcome->kind));
    auto spans = task->render();
    EXPECT_EQ(lines(spans), std::vector<std::string>{"✎ Update a.txt"});
    EXPECT_EQ(spans[0].style().color, core::Color::Red);
    EXPECT_EQ(read(root / "a.txt"), "a\n");
}

TEST_F(PatchTool, TheRecordIsTakenAtInvoke) {
    write("a.txt", "a\n");
    // The read is dated an hour before the file was written, so the file counts as changed since
    // then.
    read_at(R"({"paths": ["a.txt"]})", std::chrono::system_clock::now() - std::chrono::hours(1));
    auto task = apply("--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+b\n");
    // If the task looked at the session only in `advance`, it would find no read at all and could
    // not report a stale one.
    session.events.clear();  // what happens to the session afterwards does not count
    auto outcome = task->advance();
    auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message,
              "`a.txt` changed since you last read it; read it again before changing it");
}

}  // namespace
