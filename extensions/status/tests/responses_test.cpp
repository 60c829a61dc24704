/*
 * Checks how events become a list of responses and a context size for each path, and how the costs
 * of the turns follow from them. fed rebuilds the accounting from the first event, so adding an
 * event and feeding again compares the states before and after it. The empty path is the main
 * conversation, {"5"} a task and {"5", "2"} a task inside that one.
 */
#include "extensions/status/src/responses.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "extensions/status/src/turn.hpp"
#include "extensions/status/tests/events.hpp"

namespace {

using core::session::Event;
using core::session::Session;
using status::responses::ContextUse;
using status::responses::Path;
using status::responses::Responses;
using namespace status_test;

Responses fed(const Session& session) {
    return status::responses::responses(session);
}

Session first(const Session& session, std::size_t n) {
    Session out;
    // n must not exceed the number of events.
    out.events.assign(session.events.begin(), session.events.begin() + n);
    return out;
}

void expect_use(const std::optional<ContextUse>& use, std::uint64_t tokens,
                std::optional<std::uint64_t> window, bool at_least = false) {
    // Ends this helper only, which keeps an empty optional from being read; the calling test goes
    // on.
    ASSERT_TRUE(use);
    EXPECT_EQ(use->tokens, tokens);
    EXPECT_EQ(use->window, window);
    EXPECT_EQ(use->at_least, at_least);
}

TEST(Responses, RolledBackResponsesLeaveTheContextButStayListed) {
    auto session = fixture("rollback.jsonl");
    // These events stop before the rollback, so the context is still the large one.
    expect_use(fed(first(session, 7)).context({}), 152'000, 200'000);

    auto after = fed(session);
    expect_use(after.context({}), 1'060, 200'000);
    ASSERT_EQ(after.list().size(), 2u);
    EXPECT_TRUE(after.list()[1].excluded);
    EXPECT_FALSE(after.list()[0].excluded);
    // The first call's response and completion both count, and its time runs to the last.
    EXPECT_EQ(after.list()[0].usage.output, 60u);
    EXPECT_DOUBLE_EQ(*after.list()[0].usage.cost, 0.03);
    EXPECT_EQ(after.list()[0].elapsed(), (core::Duration{2, 0}));
    // The rolled-back turn keeps its 1.5 dollars in the costs, although its response has left the
    // context.
    EXPECT_EQ(status::turn::costs(session), (std::vector<double>{0.03, 1.5}));
}

TEST(Responses, MainContextRestartsAfterItsLastCompaction) {
    auto session = fixture("compaction.jsonl");
    auto compacted = fed(session);
    // No call has reported a size since the compaction, so the context is unknown and not zero.
    EXPECT_FALSE(compacted.context({}));
    EXPECT_TRUE(compacted.used());

    auto resumed = session;
    add(resumed, invocation(), 5000);
    // Input and output add up: 800 + 20 = 820. The window is still the one known before the
    // compaction.
    add(resumed, completion({.input = 800, .output = 20}), 6000);
    expect_use(fed(resumed).context({}), 820, 100'000);

    // Rolling the compaction back brings the conversation before it back.
    auto undone = session;
    add(undone, Event::Rollback{3}, 5000);
    expect_use(fed(undone).context({}), 95'500, 100'000);
}

TEST(Responses, TitleGenerationsNeverCountForTheContext) {
    auto titled = fed(fixture("title.jsonl"));
    ASSERT_EQ(titled.list().size(), 1u);
    EXPECT_EQ(titled.list()[0].label, "anthropic/haiku:default");
    EXPECT_TRUE(titled.used());
    EXPECT_FALSE(titled.context({}));
}

TEST(Responses, TaskEventsGoToTheTasksOwnPaths) {
    auto tasks = fed(fixture("tasks.jsonl"));
    // Every path shares this one list, so the path of an entry tells whose response it is.
    ASSERT_EQ(tasks.list().size(), 4u);
    const auto& main = tasks.list()[0];
    EXPECT_EQ(main.usage.output, 200u);
    EXPECT_EQ(main.elapsed(), (core::Duration{2, 0}));
    EXPECT_EQ(tasks.list()[1].path, (Path{"5"}));
    EXPECT_EQ(tasks.list()[2].path, (Path{"5", "2"}));
    EXPECT_TRUE(tasks.list()[1].ended);

    expect_use(tasks.context({}), 41'400, 200'000);
    expect_use(tasks.context({"5"}), 51'000, 100'000);
    // The nested task announced no window itself: its model's is known from the prompt of #5.
    expect_use(tasks.context({"5", "2"}), 1'100, 100'000);
    // A path without responses has no context.
    EXPECT_FALSE(tasks.context({"7"}));
}

TEST(Responses, UsageNeedsAnOpenCallAndAnInterruptedCallStillTakesIt) {
    Session session;
    add(session, prompt(1000), 0);
    add(session, completion({.input = 500}), 10);  // before any invocation
    EXPECT_TRUE(fed(session).list().empty());
    EXPECT_FALSE(fed(session).used());

    add(session, invocation(), 20);
    add(session, Event::Interrupt{}, 30);
    // The call was opened at 20 and this usage arrives at 1,020, after the interrupt, so the time
    // is one second and the context 400 + 100.
    add(session, completion({.input = 400, .output = 100}), 1020);
    auto interrupted = fed(session);
    ASSERT_EQ(interrupted.list().size(), 1u);
    EXPECT_TRUE(interrupted.list()[0].ended);
    EXPECT_EQ(interrupted.list()[0].elapsed(), (core::Duration{1, 0}));
    expect_use(interrupted.context({}), 500, 1000);
}

TEST(Responses, CountsThatWouldWrapStayAtTheLargest) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    Session session;
    add(session, prompt(1000), 0);
    add(session, invocation(), 10);
    add(session,
        Event{Event::Response{core::session::ModelResponse::Text{"x"},
                              {.input = most, .output = most - 1}}},
        20);
    // Plain addition would wrap the output, most - 1 + 5, round to 3.
    add(session, completion({.output = 5, .cache_read = 1}), 30);
    auto responses = fed(session);
    ASSERT_EQ(responses.list().size(), 1u);
    EXPECT_EQ(responses.list()[0].usage.input, most);
    EXPECT_EQ(responses.list()[0].usage.output, most);
    EXPECT_TRUE(responses.used());
    expect_use(responses.context({}), most, 1000);
    EXPECT_EQ(status::responses::tokens({.input = most, .output = 1}), most);
}

TEST(Responses, LaterCallsWithoutInputMakeTheEstimateALowerBound) {
    Session session;
    add(session, prompt(), 0);
    add(session, invocation(), 10);
    add(session, completion({.input = 100, .output = 5}), 20);
    add(session, invocation(), 30);
    // Still running: the estimate stays exact.
    expect_use(fed(session).context({}), 105, std::nullopt);
    // The second call is now over without an input count, so what it added to the 105 is unknown
    // and the size becomes a lower bound.
    add(session, Event::Interrupt{}, 40);
    expect_use(fed(session).context({}), 105, std::nullopt, true);
}

TEST(Responses, AnInvocationOfAModelWithoutAWindowClearsThePathsWindow) {
    Session session;
    add(session, prompt(1000), 0);
    add(session, invocation(), 10);
    add(session, completion({.input = 100}), 20);
    expect_use(fed(session).context({}), 100, 1000);
    // No prompt has given a window for this model, and the 1,000 belongs to the other one.
    add(session, invocation("openai", "gpt"), 30);
    // The latest call replaces the earlier count, so the size is 200 and not 300.
    add(session, completion({.input = 200}), 40);
    expect_use(fed(session).context({}), 200, std::nullopt);
    // A window of 0 is no window.
    add(session, prompt(0, "openai", "gpt"), 50);
    expect_use(fed(session).context({}), 200, std::nullopt);
}

TEST(TurnCosts, RetriesStayInTheirTurnAndTurnsWithoutResponsesAreLeftOut) {
    auto session = fixture("errored.jsonl");
    EXPECT_EQ(status::turn::costs(session), (std::vector<double>{0.75, 0.125}));
    // This turn makes no response, so no zero is added for it.
    add(session, prompt(), 10'000);
    EXPECT_EQ(status::turn::costs(session).size(), 2u);
    // A title generation is a response of the turn in which it was made.
    EXPECT_EQ(status::turn::costs(fixture("title.jsonl")), (std::vector<double>{0.001}));
    // The tasks' responses belong to the turn that started them.
    auto tasks = status::turn::costs(fixture("tasks.jsonl"));
    ASSERT_EQ(tasks.size(), 1u);
    // 0.55 of the main conversation plus 0.10 of the tasks, compared with a tolerance because such
    // sums are not exact in binary.
    EXPECT_DOUBLE_EQ(tasks[0], 0.65);
}

}  // namespace
