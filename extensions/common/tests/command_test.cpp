#include "extensions/common/command.hpp"

#include <gtest/gtest.h>

#include "extensions/common/tests/spans.hpp"

namespace {

namespace command = extension_common::command;
using core::Color;
using core::Spans;
using core::extension::command::CommandOutput;
using namespace view_test;

TEST(CommandOnce, RunsWorkOnFirstAdvanceAndShowsBlueSlashFromThen) {
    int runs = 0;
    auto task = command::once("Skills  loaded", [&] {
        ++runs;
        return CommandOutput{{}, {plain("listed")}};
    });
    EXPECT_EQ(task->render(), (Spans{spinner(), plain(" "), bold("Skills"), plain(" loaded")}));
    auto first = task->advance();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view, Spans{plain("listed")});
    EXPECT_EQ(task->render(),
              (Spans{colored("/", Color::Blue), plain(" "), bold("Skills"), plain(" loaded")}));
    auto second = task->advance();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->view.empty());
    EXPECT_TRUE(second->events.empty());
    EXPECT_EQ(runs, 1);
}

TEST(CommandOnce, CancelledFirstStillSucceedsWithEmptyOutput) {
    bool ran = false;
    auto task = command::once("Goals", [&] {
        ran = true;
        return CommandOutput{};
    });
    task->cancel();
    EXPECT_EQ(task->render()[0], spinner());
    auto result = task->advance();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->view.empty());
    EXPECT_FALSE(ran);
    EXPECT_EQ(task->render(), (Spans{colored("/", Color::Blue), plain(" "), bold("Goals")}));
}

}  // namespace
