/*
 * Feeds stream and session events to an Activity and checks the status line it returns. The line
 * is absent when an event leaves the status as it was, so the results depend on the order of the
 * events.
 */
#include <gtest/gtest.h>

#include "bin/agent/activity.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using korvel::agent::activity::Activity;
using Line = std::optional<std::string>;

TEST(Activity, FollowsTheTurnAndReportsOnlyChanges) {
    Activity activity;
    struct Step {
        Event event;
        Line line;
    };
    // ToolStart carries just the identifier "c1", so the name in "Running fs_read" must be
    // remembered from the earlier call.
    std::vector<Step> steps{
        {invocation(), "Thinking"},
        {thinking("hmm"), std::nullopt},  // still thinking
        {text("a"), "Writing"},
        {text("b"), std::nullopt},
        {thinking("more"), "Thinking"},
        {state(), std::nullopt},
        {call("c1", "fs_read"), "Preparing fs_read"},
        {arguments("c1", "{}"), std::nullopt},
        {Event::ToolStart{"c1"}, "Running fs_read"},
        {Event::ToolStart{"unknown"}, std::nullopt},  // no call announced it
        {Event::Interrupt{}, std::nullopt},
        {Event::ToolResult{"c1", ToolOutcome::NotRun{"x"}}, "Thinking"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(activity.feed(steps[i].event), steps[i].line) << "step " << i;
}

TEST(Activity, ForgettingShowsTheSameLineAgain) {
    Activity activity;
    EXPECT_EQ(activity.feed(text("a")), Line("Writing"));
    // Without this call the second text would return nothing, as the "b" step above shows.
    activity.forget();
    EXPECT_EQ(activity.feed(text("b")), Line("Writing"));
}

TEST(Activity, RetryCountdown) {
    EXPECT_EQ(korvel::agent::activity::retrying(7), "Retrying in 7s");
}

}  // namespace
