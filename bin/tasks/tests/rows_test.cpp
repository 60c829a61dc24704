/*
 * Pins how a task snapshot turns into styled spans (description, meta text, marker and whole row)
 * and how a one-line widget cycles through the running tasks. The row tests edit a hand-made
 * snapshot and need no registry, while the widget test spawns tasks through a scripted runner
 * whose turns a gate holds back. Spinner and elapsed spans add no characters to what text()
 * returns, so the expected strings have gaps there and those spans are checked by kind instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/rows.hpp"
#include "bin/tasks/tests/task_fakes.hpp"
#include "bin/tasks/widget.hpp"
#include "extensions/common/view.hpp"

namespace {

using namespace std::chrono_literals;
using core::Span;
using extension_common::view::text;
using korvel::tasks::Answer;
using korvel::tasks::registry::Snapshot;
using korvel::tasks::registry::Status;

// Base snapshot that each test edits: on its first turn, with neither activity nor outcome, so
// that every field a test sets later is the one under test.
Snapshot running() {
    return Snapshot{.number = 3,
                    .name = std::nullopt,
                    .model = "a/m:v",
                    .status = Status::Running,
                    .outcome = std::nullopt,
                    .activity = std::nullopt,
                    .steps = {},
                    .turns = 1,
                    .tool_calls = 0,
                    .started_at = std::chrono::system_clock::now(),
                    .finished_at = std::nullopt};
}

TEST(TaskRows, DescribeWhatATaskDoesOrHowItEnded) {
    auto snapshot = running();
    EXPECT_EQ(korvel::tasks::rows::description(snapshot), Span::text("starting", {.dim = true}));

    // The newline and the indent after it collapse into one space, so an activity of several lines
    // still fits on one row.
    snapshot.activity = "fs_read\n  a.txt";
    EXPECT_EQ(korvel::tasks::rows::description(snapshot),
              Span::text("fs_read a.txt", {.dim = true}));

    snapshot.status = Status::Failed;
    // The flattened text is cut to 60 characters, ellipsis included: 18 for "line one line two ",
    // 41 of the 80 x's and 1 for the "…".
    snapshot.outcome = std::unexpected("line one\nline two " + std::string(80, 'x'));
    auto failed = korvel::tasks::rows::description(snapshot);
    EXPECT_EQ(failed.style(), core::Style{.color = core::Color::Red});
    auto expected = "line one line two " + std::string(41, 'x') + "…";
    EXPECT_EQ(text({failed}), expected);

    // The failed outcome is still set here, so the status decides the text and a leftover outcome
    // does not show through.
    snapshot.status = Status::Stopped;
    EXPECT_EQ(text({korvel::tasks::rows::description(snapshot)}), "stopped");
}

TEST(TaskRows, MetaCountsToolCallsAndLaterTurns) {
    auto snapshot = running();
    auto meta = korvel::tasks::rows::meta(snapshot, true);
    ASSERT_EQ(meta.size(), 3u);  // elapsed · count
    const auto& open = std::get<Span::Elapsed>(meta[0].kind);
    EXPECT_FALSE(open.until) << "a live running task keeps counting";
    EXPECT_EQ(text(meta), " · 0 tool calls");

    snapshot.tool_calls = 1;
    snapshot.turns = 2;
    // finished_at is still empty, so the end of the elapsed span comes from passing false for
    // live. The turn is named now that it is 2; with turns at 1 above it was left out.
    meta = korvel::tasks::rows::meta(snapshot, false);
    EXPECT_TRUE(std::get<Span::Elapsed>(meta[0].kind).until) << "frozen when not live";
    EXPECT_EQ(text(meta), " · 1 tool call · turn 2");
}

TEST(TaskRows, MarkersFollowTheStatus) {
    using korvel::tasks::rows::marker;
    EXPECT_TRUE(std::holds_alternative<Span::Spinner>(marker(Status::Stopping, true).kind));
    EXPECT_EQ(marker(Status::Stopping, true).style().color, core::Color::Yellow);
    // Without live updates the colour stays yellow, but a still dot takes the place of the
    // spinner.
    EXPECT_EQ(marker(Status::Stopping, false), Span::text("●", {.color = core::Color::Yellow}));
    EXPECT_EQ(marker(Status::Completed, true), Span::text("✓", {.color = core::Color::Green}));
    EXPECT_EQ(marker(Status::Stopped, false), Span::text("■", {.color = core::Color::Gray}));
}

TEST(TaskRows, ARowShowsNumberNameModelAndResult) {
    auto snapshot = running();
    snapshot.name = "probe";
    snapshot.status = Status::Completed;
    snapshot.outcome = Answer<std::string>("all good");
    snapshot.finished_at = snapshot.started_at + 1500ms;
    auto rows = korvel::tasks::rows::tasks({snapshot}, false);
    ASSERT_EQ(rows.size(), 1u);
    // The gap between the two dots is the elapsed span of 1500 ms, which text() leaves out.
    EXPECT_EQ(text(rows[0]), "└─ ✓ #3 probe a/m:v all good ·  · 0 tool calls");
}

// Three running tasks and a clock set by the test.
TEST(RunningWidget, RotatesThroughTheRunningTasksBySecond) {
    // Declared before the tasks because their turns use it by reference, so it is destroyed after
    // them.
    tools_test::Gate gate;
    auto tasks =
        korvel::tasks::Tasks::with(std::make_shared<tools_test::ScriptedRunner>([&](auto&&...) {
                                       // The result is ignored, so a turn also ends when the wait
                                       // runs out after 5 seconds; the checks that expect three
                                       // running tasks have to be done by then.
                                       gate.wait();
                                       return Answer<std::string>("r");
                                   }),
                                   0, "a/m:v", {}, nullptr);
    std::int64_t second = 0;
    korvel::tasks::widget::Running widget(
        tasks, [&] { return core::Time{} + std::chrono::seconds(second); });
    EXPECT_TRUE(widget.render().empty());

    for (int i = 0; i < 3; ++i)
        tasks.spawn(i == 1 ? std::optional<std::string>("probe") : std::nullopt,
                    {"a/m:v", {}, false}, "p", 0, 0);
    for (second = 0; second < 6; ++second) {
        auto line = widget.render();
        ASSERT_GE(line.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<Span::Spinner>(line[0].kind));
        EXPECT_EQ(line[2], Span::text("3 tasks", {.bold = true}));
        // Seconds 0 to 5 give 1, 2, 3, 1, 2, 3. The task named "probe" is spawned second (i == 1),
        // hence number 2.
        auto number = second % 3 + 1;
        auto expected = number == 2 ? " 3 tasks · #2 probe starting · "
                                    : " 3 tasks · #" + std::to_string(number) + " starting · ";
        EXPECT_EQ(text(line), expected) << second;
        EXPECT_FALSE(std::get<Span::Elapsed>(line.back().kind).until);
    }
    // A plain remainder would give -5 % 3 + 1 = -1, which is no task's number; counting the time
    // as 0 gives #1.
    second = -5;
    EXPECT_EQ(text(widget.render()), " 3 tasks · #1 starting · ") << "before the epoch counts as 0";
    // Opening the gate lets the three turns return. The wait has to come before the empty check,
    // because the widget has a line to show for as long as a task runs.
    gate.open();
    ASSERT_FALSE(tasks.registry().wait(std::vector<std::uint64_t>{1, 2, 3},
                                       std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(widget.render().empty());
    tasks.close();
}

}  // namespace
