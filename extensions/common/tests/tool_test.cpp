#include "extensions/common/tool.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace tool = extension_common::tool;
namespace view = extension_common::view;
using core::Color;
using core::Spans;
using core::session::ToolOutcome;
using namespace view_test;

ToolOutcome output(std::string text) {
    return ToolOutcome::Output{{core::session::Content::Text{std::move(text)}}};
}

std::string reason(const std::optional<ToolOutcome>& outcome) {
    if (!outcome) return "<unfinished>";
    if (auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome->kind)) return not_run->reason;
    return "<not a not-run outcome>";
}

TEST(ToolTitle, FromTextSplitsFirstWordLikeTheTitleView) {
    auto title = tool::Title::from_text(std::nullopt, "read  src/a.rs");
    EXPECT_EQ(title.text, "read");
    EXPECT_EQ(title.spans, Spans{plain(" src/a.rs")});
    EXPECT_EQ(title.icon, std::nullopt);
    EXPECT_EQ(title.render(view::CallState::Succeeded),
              (Spans{colored("→", Color::Blue), plain(" "), bold("read"), plain(" src/a.rs")}));

    auto blank = tool::Title::from_text(U'$', " \n ");
    EXPECT_EQ(blank.text, "");
    EXPECT_TRUE(blank.spans.empty());

    std::string long_text(119, 'a');
    long_text += " rest";
    auto cut = tool::Title::from_text(std::nullopt, long_text);
    EXPECT_EQ(cut.text, std::string(119, 'a') + "…");
    EXPECT_TRUE(cut.spans.empty());
    for (const std::string& text : {std::string("a b  c"), std::string("x"), std::string(),
                                    std::string(200, 'z'), std::string("one two\nthree")}) {
        EXPECT_EQ(tool::Title::from_text(U'!', text).render(view::CallState::Failed),
                  view::title(U'!', view::CallState::Failed, text))
            << text;
    }
}

TEST(ToolTitle, KeepsGivenTextButRendersItOnOneLine) {
    tool::Title title(U'✎', "two\nlines", {plain(" x")});
    EXPECT_EQ(title.text, "two\nlines");
    EXPECT_EQ(title.render(view::CallState::Running),
              (Spans{spinner(), plain(" "), bold("two lines"), plain(" x")}));
}

TEST(ToolOnce, RunsWorkOnceAndShowsItsDetails) {
    int runs = 0;
    auto task = tool::detailed(tool::Title(U'✎', "edit", {}), {{plain("before")}, {}}, [&] {
        ++runs;
        return std::pair{output("done"), view::Details{{plain("after")}, {{plain("row")}}}};
    });
    EXPECT_EQ(task->render(),
              (Spans{spinner(), plain(" "), bold("edit"), dim(" · "), plain("before")}));
    EXPECT_EQ(runs, 0);  // nothing happens before the first advance

    auto first = task->advance();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::Output>(first->kind));
    EXPECT_EQ(task->render(), (Spans{colored("✎", Color::Blue), plain(" "), bold("edit"),
                                     dim(" · "), plain("after"), plain("\n"), plain("row")}));
    task->cancel();  // after the work ran: changes nothing
    EXPECT_EQ(task->render()[0], colored("✎", Color::Blue));

    EXPECT_EQ(reason(task->advance()), tool::cancelled_reason);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(task->render(), (Spans{colored("✎", Color::Red), plain(" "), bold("edit"), dim(" · "),
                                     plain("after"), plain("\n"), plain("row")}));
}

TEST(ToolOnce, CancelledBeforeFirstAdvanceNeverRuns) {
    bool ran = false;
    auto captured = std::make_shared<int>(1);
    auto task =
        tool::detailed(tool::Title(std::nullopt, "run", {}), {{plain("cmd")}, {}}, [&, captured] {
            ran = true;
            return std::pair{output(""), view::Details{}};
        });
    task->cancel();
    EXPECT_EQ(captured.use_count(), 1);  // dropping the work released what it held
    EXPECT_EQ(reason(task->advance()), "the call was cancelled before it started");
    EXPECT_FALSE(ran);
    EXPECT_EQ(task->render(),
              (Spans{colored("→", Color::Red), plain(" "), bold("run"), dim(" · "), plain("cmd")}));
}

TEST(ToolOnce, FailureAndNotRunFromWorkTurnIconRed) {
    std::vector<ToolOutcome> outcomes{ToolOutcome::Failure{"boom"}, ToolOutcome::NotRun{"no"}};
    for (auto& outcome : outcomes) {
        auto task = tool::once(std::nullopt, "fs_read a", [outcome] {
            return std::pair{outcome, view::Details{{}, {{plain("why")}}}};
        });
        auto result = task->advance();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind.index(), outcome.kind.index());
        EXPECT_EQ(task->render(), (Spans{colored("→", Color::Red), plain(" "), bold("fs_read"),
                                         plain(" a"), plain("\n"), plain("why")}));
    }
}

}  // namespace
