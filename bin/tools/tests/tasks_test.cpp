/*
 * Tests the state that a conversation and its background work share. A side job started with
 * `alongside` may leave one event in a queue, which `drain` or `close` empties; the first delivery
 * wakes the front end, and further ones stay quiet until the queue has been drained. A nested task
 * passes its events up through `Control`, and `Observed` merges delivered events into what an
 * agent's observer has pending. The jobs run on their own threads, so the tests wait through
 * `Wakes` or a timed `close` before they check results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "bin/agent/tests/fakes.hpp"
#include "bin/tasks/observed.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tasks/tests/wakes.hpp"
#include "bin/tasks/widget.hpp"

namespace {

using namespace std::chrono_literals;
using core::session::Event;
using korvel::tasks::Control;
using korvel::tasks::Tasks;
using tools_test::Wakes;

constexpr auto bounded = 5s;  // no test waits longer than this for a thread

// A conversation at depth 0, with no runner, model, offered tools or parent.
Tasks top() {
    return Tasks::with(nullptr, 0, std::nullopt, {}, nullptr);
}

Event title(std::string text) {
    return Event::Title{std::move(text), std::nullopt};
}

// Throws if the event is of another kind, which fails the calling test.
std::string title_of(const Event& event) {
    return std::get<Event::Title>(event.kind).title;
}

TEST(Tasks, HoldsTheConversationFacts) {
    auto tasks = Tasks::with(nullptr, 2, "a/m:v", {"x"}, nullptr);
    EXPECT_EQ(tasks.depth(), 2u);
    EXPECT_FALSE(tasks.runner());
    EXPECT_EQ(tasks.model(), "a/m:v");
    EXPECT_EQ(tasks.offered(), std::vector<std::string>{"x"});
    Tasks copy = tasks;
    // Replaces the list and does not add to it: x is gone afterwards.
    copy.limit({"y", "z"});
    copy.select("b/n:w");
    EXPECT_EQ(tasks.offered(), (std::vector<std::string>{"y", "z"})) << "copies share the state";
    EXPECT_EQ(tasks.model(), "b/n:w");
}

TEST(Tasks, SideJobsDeliverTheirEventAndWakeOncePerDrain) {
    auto tasks = top();
    Wakes wakes(tasks);
    // A lower bound for the delivery time checked at the end. It uses the system clock because the
    // events carry wall-clock times.
    auto before = std::chrono::system_clock::now();
    tasks.alongside([](const core::provider::CancellationCheck& abandoned) {
        EXPECT_FALSE(abandoned());
        return std::optional(title("first"));
    });
    ASSERT_TRUE(wakes.wait_for(1));
    tasks.alongside([](const auto&) { return std::optional(title("second")); });
    tasks.alongside([](const auto&) { return std::optional<Event>(); });
    // Three jobs have run by now, but one returned no event. The two are "first", which nobody has
    // drained yet, and "second".
    EXPECT_EQ(tasks.close(bounded).size(), 2u) << "close waits for both jobs";
    EXPECT_EQ(wakes.count, 1) << "no second wake-up before a drain";

    EXPECT_TRUE(tasks.drain().empty());
    tasks.alongside([](const auto&) { return std::optional(title("third")); });
    ASSERT_TRUE(wakes.wait_for(2)) << "after a drain the next event wakes again";
    auto delivered = tasks.drain();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(title_of(delivered[0].second), "third");
    EXPECT_GE(delivered[0].first, before);
    EXPECT_TRUE(tasks.drain().empty());
}

TEST(Tasks, CloseWaitsForSideJobsAndAbandonsLateOnes) {
    auto tasks = top();
    std::promise<void> release;
    // A shared future can be copied into the job, which then needs no reference to the test's
    // locals.
    auto released = release.get_future().share();
    tasks.alongside([released](const auto&) {
        // The wait has a limit, so the job ends even if the release never comes.
        released.wait_for(bounded);
        return std::optional(title("in time"));
    });
    // The release needs a thread of its own because this one is blocked in `close`. The short
    // sleep gives `close` time to begin waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release.set_value();
    });
    auto closed = tasks.close(bounded);
    releaser.join();
    ASSERT_EQ(closed.size(), 1u) << "close waited for the job";
    EXPECT_EQ(title_of(closed[0].second), "in time");

    std::atomic<bool> saw_abandoned = false;
    // The job stays busy until it is told to give up, with a deadline as a fallback. It writes to
    // a local of this test, so the test must not return before the job has ended; the last `close`
    // waits for that.
    tasks.alongside([&saw_abandoned](const core::provider::CancellationCheck& abandoned) {
        auto deadline = std::chrono::steady_clock::now() + bounded;
        while (!abandoned() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        saw_abandoned = abandoned();
        return std::optional(title("too late"));
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tasks.close(30ms).empty());
    // Far more than the 30 ms allowed, to tolerate a slow machine, but well below the 5 s the job
    // would take if it were never told to stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // A later close finds the abandoned job ended and its event dropped.
    EXPECT_TRUE(tasks.close(bounded).empty());
    EXPECT_TRUE(saw_abandoned);
}

TEST(Tasks, AFailingSideJobStillEnds) {
    auto tasks = top();
    tasks.alongside([](const auto&) -> std::optional<Event> { throw std::runtime_error("boom"); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tasks.close(bounded).empty());
    // Shows that `close` returned because the job had ended, not because its time ran out: the
    // exception counts as an end without an event.
    EXPECT_LT(std::chrono::steady_clock::now() - start, bounded);
}

TEST(Tasks, ControlForwardsTaskEventsUpTheChain) {
    auto parent = top();
    Wakes wakes(parent);
    auto own = Tasks::with(nullptr, 1, std::nullopt, {}, &parent);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto detached = std::make_shared<std::atomic<bool>>(false);
    Control control(parent, stop, detached, 7);

    // A fixed time long past, so an event stamped anew while being forwarded would not compare
    // equal.
    core::Time at{std::chrono::seconds(5)};
    std::vector<std::pair<core::Time, Event>> recorded = {{at, Event::Interrupt{}},
                                                          {at, title("t")}};
    control.forward(recorded);
    // Two events in one `forward` call cause a single wake-up.
    EXPECT_EQ(wakes.count, 1);
    auto delivered = parent.drain();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].first, at);
    const auto& task = std::get<Event::Task>(delivered[1].second.kind);
    EXPECT_EQ(task.id, "7");
    EXPECT_EQ(title_of(*task.event), "t");

    // A task's own state wakes the top-level front end.
    own.alongside([](const auto&) { return std::optional(title("nested")); });
    EXPECT_TRUE(wakes.wait_for(2));
    // Only the wake-up travels to the parent. The event itself stays in `own` until it is
    // collected there.
    EXPECT_EQ(own.close(bounded).size(), 1u);

    EXPECT_FALSE(control.is_stopped());
    // `stop` is still false, so being detached is enough to count as stopped.
    detached->store(true);
    EXPECT_TRUE(control.is_stopped());
    control.forward(recorded);
    EXPECT_TRUE(parent.drain().empty()) << "a detached task forwards nothing";
}

TEST(Observed, ForwardsAndAddsWhatBackgroundWorkDelivered) {
    agent_test::Trace trace;
    agent_test::TraceObserver inner(trace);
    auto tasks = top();
    Wakes wakes(tasks);
    tasks.alongside([](const auto&) { return std::optional(title("late")); });
    ASSERT_TRUE(wakes.wait_for(1));

    korvel::tasks::Observed observed(inner, tasks);
    // What the inner observer has pending comes first, followed by what the background work
    // delivered. One call takes both, so the next finds nothing.
    inner.pendings.push_back({{core::Time{}, Event::Interrupt{}}});
    auto pending = observed.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Event::Interrupt>(pending[0].second.kind));
    EXPECT_EQ(title_of(pending[1].second), "late");
    EXPECT_TRUE(observed.pending().empty());

    observed.text("hi");
    observed.notice("n");
    observed.interrupted();
    inner.interrupt = true;
    EXPECT_TRUE(observed.is_interrupted());
    EXPECT_EQ(trace, (agent_test::Trace{"text hi", "notice n", "interrupted"}));
}

TEST(RunningWidget, ShowsNothingWithoutRunningTasks) {
    korvel::tasks::widget::Running widget(top());
    EXPECT_EQ(widget.info().name, "core.tasks");
    EXPECT_EQ(widget.info().description,
              "Tasks that run, with what they do and how long they have run.");
    EXPECT_TRUE(widget.render().empty());
}

}  // namespace
