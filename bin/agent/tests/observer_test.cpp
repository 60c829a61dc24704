/*
 * Checks the behaviour an observer gets without overriding anything optional, and the counted wait
 * used between retries. The turn test feeds scripted provider events through the agent loop and
 * reads back the kinds recorded in the session. The timing tests measure with a steady clock, so a
 * change of the system time cannot upset them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "bin/agent/loop.hpp"
#include "bin/agent/observer.hpp"
#include "bin/agent/retry.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Provides only what every observer must.
class Minimal : public korvel::agent::Observer {
  public:
    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const ToolOutcome&) override {}
};

class Interrupted : public Minimal {
  public:
    bool is_interrupted() override { return true; }
};

// The first scripted response calls tool t, so the loop runs it and asks the provider again; the
// second has only text, which ends the turn. Hence two invocations with the tool events between
// them.
TEST(Observer, DefaultsRunAWholeTurnQuietly) {
    Trace trace;
    auto tool = std::make_shared<FakeTool>("t", trace);
    ScriptedProvider provider(
        {{invocation(), call("1", "t"), done()}, {invocation(), text("fine"), done()}});
    core::session::Session session;
    Minimal observer;
    EXPECT_FALSE(observer.cancellation()());
    auto result = korvel::agent::run(provider, {"m", "v"}, session, std::nullopt, {tool}, observer);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_EQ(kinds(session),
              (std::vector<std::string>{"invocation", "response", "completion", "tool_start",
                                        "tool_result", "invocation", "response", "completion"}));
}

// Asking for 10 s and returning in under 1 s shows that the interruption is looked at before or
// during the wait, not after it.
TEST(Observer, DefaultBackoffGivesUpAtOnceWhenInterrupted) {
    Interrupted observer;
    auto start = clock_type::now();
    EXPECT_FALSE(observer.backoff(10s));
    EXPECT_LT(clock_type::now() - start, 1s);
}

TEST(Observer, DefaultBackoffWithoutWaitRetriesAtOnce) {
    Minimal observer;
    EXPECT_TRUE(observer.backoff(0s));
}

TEST(WaitCounting, SleepsOutTheWaitAndReportsSecondsLeft) {
    std::vector<std::uint64_t> reports;
    auto start = clock_type::now();
    EXPECT_TRUE(korvel::agent::retry::wait_counting(
        120ms, [] { return false; }, [&](std::uint64_t seconds) { reports.push_back(seconds); }));
    EXPECT_GE(clock_type::now() - start, 120ms);
    // The seconds left are rounded up: 120 ms is told as 1, never as 0, and the same number is not
    // reported twice.
    EXPECT_EQ(reports, std::vector<std::uint64_t>{1});
}

TEST(WaitCounting, StopsWhenTheStopTestTurnsTrue) {
    int polls = 0;
    auto start = clock_type::now();
    EXPECT_FALSE(korvel::agent::retry::wait_counting(10s, [&] { return ++polls == 3; }));
    // The test turns true on the third poll, and a count of exactly 3 shows that it is not asked
    // again afterwards.
    EXPECT_EQ(polls, 3);
    EXPECT_LT(clock_type::now() - start, 1s);
}

}  // namespace
