/*
 * Takes a Tasks object through its whole life: numbering and ids, status, further prompts,
 * interrupt, rollback, forwarded events, side jobs, closing and the limits on starts. Each test
 * passes its turn as a callable, and as turns run on threads of their own, it steers them with
 * gates, flags and polls that have a deadline. The usual path is to spawn, settle the tasks by
 * number and then read their JSON or drain their events. State that a turn may still touch after
 * its test has returned is held by shared pointers.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tasks/tests/task_fakes.hpp"
#include "bin/tasks/tests/wakes.hpp"

namespace {

using namespace std::chrono_literals;
using core::session::Event;
using korvel::tasks::Control;
using korvel::tasks::Spec;
using korvel::tasks::Tasks;
using tools_test::Gate;
using tools_test::ScriptedRunner;
using tools_test::Turn;
using tools_test::Wakes;

// The longest a test waits for something that should happen soon. It keeps a failing test from
// hanging and is not a time any test expects to use up.
constexpr auto bounded = 5s;

Tasks with(Turn turn) {
    return Tasks::with(std::make_shared<ScriptedRunner>(std::move(turn)), 0, "a/m:v", {}, nullptr);
}

// The model name also selects how a start goes wrong: the tests use "broken", "throw" and
// "failing" for that, and the default starts normally.
Spec spec(std::string model = "a/m:v") {
    return Spec{std::move(model), {"fs_read"}, false};
}

// Waits until no listed task runs.
void settle(const Tasks& tasks, std::vector<std::uint64_t> numbers) {
    // `wait` returns true when the deadline passes first. A failed ASSERT leaves this helper only,
    // so the calling test is marked as failed but goes on.
    ASSERT_FALSE(tasks.registry().wait(numbers, std::chrono::steady_clock::now() + bounded));
}

// An unknown number is recorded as a failure and gives null, so the caller's comparison fails too
// instead of reading an empty optional.
nlohmann::json json_of(const Tasks& tasks, std::uint64_t number) {
    auto view = tasks.registry().status(number);
    EXPECT_TRUE(view.has_value());
    return view ? view->json : nlohmann::json();
}

Event title(std::string text) {
    return Event::Title{std::move(text), std::nullopt};
}

TEST(Registry, ReadsTaskIds) {
    auto tasks = with([](auto&&...) { return std::string("done"); });
    for (int i = 0; i < 7; ++i)
        tasks.spawn(std::nullopt, spec(), "p", 0, 0);
    // Spaces around the id, any leading "#" and then a single "+" are accepted, in that order:
    // "#+7" is read as 7, while "+-7" and "++7" below are not.
    for (std::string id : {"7", "#7", "##7", "+7", " 7 ", "#+7"})
        EXPECT_EQ(tasks.registry().find(id), 7u) << id;
    // 18446744073709551616 is 2^64, one more than the type holds, and must fail instead of
    // wrapping to 0. " 8 " is well formed, but just seven tasks exist. The message repeats the id
    // as given, spaces included.
    for (std::string id : {"7a", "-7", "+", "", "18446744073709551616", " 8 ", "+-7", "++7"})
        EXPECT_EQ(tasks.registry().find(id).error(), "task `" + id + "` does not exist") << id;
    settle(tasks, {1, 2, 3, 4, 5, 6, 7});
}

TEST(Registry, RendersTasksWithAscendingKeysAndStringIds) {
    Gate gate;
    auto tasks = with([&](const std::string& prompt, const Control& control, const Tasks&) {
        // Calls 1 to 6 finish, the odd ones as failed and the even ones as succeeded. "last" is
        // started but never finished, which makes seven tool calls in all.
        for (int i = 1; i <= 6; ++i) {
            control.tool_started("call " + std::to_string(i));
            control.tool_finished(i % 2 == 0);
        }
        control.tool_started("last");
        gate.wait();
        if (prompt == "fail") return korvel::tasks::Answer<std::string>(std::unexpected("bad"));
        return korvel::tasks::Answer<std::string>(std::string(1000, 'x'));
    });
    std::uint64_t number = 0;
    // The loop counts from 0, so i == 10 is task 11, the one that fails, and i == 11 is task 12,
    // the one with a name.
    for (int i = 0; i < 12; ++i)
        number = tasks
                     .spawn(i == 11 ? std::optional<std::string>("probe") : std::nullopt, spec(),
                            i == 10 ? "fail" : "ok", 0, 0)
                     .value();
    ASSERT_EQ(number, 12u);
    // Running: the newest step as activity, neither result nor error.
    for (auto deadline = std::chrono::steady_clock::now() + bounded;
         json_of(tasks, 12).value("activity", "") != "last" &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    auto running = json_of(tasks, 12);
    EXPECT_EQ(running["activity"], "last");
    EXPECT_FALSE(running.contains("result") || running.contains("error"));
    EXPECT_EQ(running["status"], "running");
    auto snapshot = tasks.registry().status(12)->snapshot;
    ASSERT_EQ(snapshot.steps.size(), 5u) << "only the newest five steps are kept";
    // Of seven steps the kept ones are calls 3, 4, 5, 6 and "last". Index 3 is therefore call 6,
    // which succeeded, and index 2 is call 5, which failed.
    EXPECT_EQ(snapshot.steps.front().text, "call 3");
    EXPECT_EQ(snapshot.steps[3].state, korvel::tasks::registry::StepState::Succeeded);
    EXPECT_EQ(snapshot.steps[2].state, korvel::tasks::registry::StepState::Failed);

    gate.open();
    settle(tasks, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto done = json_of(tasks, 12);
    // The eight keys are the seven compared below and `elapsedMs`, which differs from run to run
    // and is removed before the exact comparison. That comparison also fixes the order of the keys
    // and that `taskId` is a string.
    EXPECT_EQ(done.size(), 8u) << done.dump();
    EXPECT_TRUE(done["elapsedMs"].is_number_unsigned() || done["elapsedMs"].is_number_integer());
    done.erase("elapsedMs");
    EXPECT_EQ(done.dump(), R"({"model":"a/m:v","name":"probe","result":")" +
                               std::string(1000, 'x') +
                               R"(","status":"completed","taskId":"12","toolCalls":7,"turns":1})");
    auto shown = tasks.registry().status(12)->snapshot;
    // The JSON above carries all 1000 characters of the answer, while the snapshot keeps no more
    // than 400 of them.
    EXPECT_EQ(shown.outcome->value().size(), 400u);
    EXPECT_FALSE(shown.activity);
    // The turn ended without finishing "last", so the step is shown as unfinished and neither as
    // succeeded nor as failed.
    EXPECT_EQ(shown.steps.back().state, korvel::tasks::registry::StepState::Unfinished);
    EXPECT_EQ(json_of(tasks, 11)["error"], "bad");
    EXPECT_EQ(json_of(tasks, 11)["status"], "failed");

    // Number 99 belongs to no task. The report leaves it out instead of failing, so one entry
    // remains.
    std::array<std::uint64_t, 2> listed{12, 99};
    auto report = tasks.registry().report(listed);
    EXPECT_EQ(report.json["tasks"].size(), 1u);
    EXPECT_EQ(report.json["timedOut"], false);
    // An empty list has nothing to wait for, which counts as ended and not as timed out.
    EXPECT_FALSE(tasks.registry().wait({}, std::chrono::steady_clock::now() + bounded));
}

TEST(Tasks, NumbersAfterTheFloorAndFailsWithoutARunner) {
    auto tasks = with([](auto&&...) { return std::string("r"); });
    // The last argument is a floor, the highest number already taken: 4 gives 5. The same floor
    // gives 6 the second time, because the tasks started here count as well.
    EXPECT_EQ(tasks.spawn(std::nullopt, spec(), "p", 0, 4), 5u);
    EXPECT_EQ(tasks.spawn(std::nullopt, spec(), "p", 0, 4), 6u);
    settle(tasks, {5, 6});

    auto none = Tasks::none();
    // Without a runner the spawn itself still succeeds and takes a number. The reason it cannot
    // run is found in the status of the task.
    EXPECT_EQ(none.spawn(std::nullopt, spec(), "p", 0, 0), 1u);
    EXPECT_EQ(json_of(none, 1)["error"], "this conversation cannot start tasks");
    EXPECT_EQ(none.models(std::nullopt).error(), "this conversation cannot start tasks");
    EXPECT_EQ(none.current().error(), "the model of this conversation is unknown");
}

TEST(Tasks, FailedStartsAndCrashes) {
    auto tasks =
        with([](const std::string& prompt, auto&&...) -> korvel::tasks::Answer<std::string> {
            if (prompt == "crash") throw std::runtime_error("boom");
            return prompt;
        });
    // Three ways to fail: the start returns an error, the start throws, and the turn throws. An
    // exception on the task's thread must become the error of that task, with the same message for
    // the last two.
    auto broken = tasks.spawn(std::nullopt, spec("broken"), "p", 0, 0).value();
    auto thrown = tasks.spawn(std::nullopt, spec("throw"), "p", 0, 0).value();
    auto crashed = tasks.spawn(std::nullopt, spec(), "crash", 0, 0).value();
    settle(tasks, {broken, thrown, crashed});
    EXPECT_EQ(json_of(tasks, broken)["error"], "no such model");
    EXPECT_EQ(json_of(tasks, thrown)["error"], "the task panicked");
    EXPECT_EQ(json_of(tasks, crashed)["error"], "the task panicked");
    // Task 3 is the one whose turn threw, and it cannot be given another prompt.
    EXPECT_EQ(tasks.send("3", "again", 0, 0).error(), "task 3 cannot be continued");
}

TEST(Tasks, SendAnswersInOrder) {
    Gate gate;
    auto tasks = with([&](const std::string& prompt, auto&&...) {
        if (prompt == "block") gate.wait();
        return korvel::tasks::Answer<std::string>(prompt);
    });
    auto blocked = tasks.spawn(std::nullopt, spec(), "block", 0, 0).value();
    EXPECT_EQ(tasks.send("#1", "x", 0, 0).error(),
              "task 1 is still running; wait for it with `task_wait` first");
    gate.open();
    settle(tasks, {blocked});
    // The same number comes back, as the prompt goes to the existing task, whose count of turns
    // then rises to 2.
    EXPECT_EQ(tasks.send("#1", "next", 3, 0), 1u);
    settle(tasks, {1});
    auto continued = json_of(tasks, 1);
    EXPECT_EQ(continued["result"], "next");
    EXPECT_EQ(continued["turns"], 2);

    tasks.rollback(3);
    // No task 2 was started here, but the floor of 2 says that the session has used the number, so
    // the refusal explains why it is gone. Number 9 lies above the floor and simply does not
    // exist.
    EXPECT_EQ(tasks.send("2", "x", 0, 2).error(),
              "task 2 cannot be continued, since it was rolled back or belongs to an earlier run "
              "of the session");
    EXPECT_EQ(tasks.send("9", "x", 0, 2).error(), "task `9` does not exist");
}

TEST(Tasks, InterruptShowsStoppingThenStoppedKeepingTheResponse) {
    auto tasks = with([](const std::string& prompt, const Control& control, const Tasks&) {
        auto deadline = std::chrono::steady_clock::now() + bounded;
        // The turn ends when it sees the stop request. The deadline is there so that the test
        // still ends if the request never arrives.
        while (!control.is_stopped() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        if (prompt == "answer") return korvel::tasks::Answer<std::string>("late answer");
        return korvel::tasks::Answer<std::string>(std::unexpected("interrupted"));
    });
    auto first = tasks.spawn(std::nullopt, spec(), "answer", 0, 0).value();
    auto second = tasks.spawn(std::nullopt, spec(), "error", 0, 0).value();
    {
        // Holding the registry keeps both turns from ending while their status is read.
        std::lock_guard lock(tasks.registry().lock);
        // The requests are set on the records by hand, and `render` is given each record directly,
        // all within one hold of the lock. A record that is asked to stop and has not ended shows
        // as "stopping".
        for (auto& [number, record] : tasks.registry().records)
            record.stop->store(true);
        for (auto& [number, record] : tasks.registry().records)
            EXPECT_EQ(korvel::tasks::registry::render(number, record)["status"], "stopping");
    }
    settle(tasks, {first, second});
    EXPECT_EQ(json_of(tasks, first)["status"], "stopped");
    // An answer that arrives after the stop request is kept, yet the status is "stopped" and not
    // "completed".
    EXPECT_EQ(json_of(tasks, first)["result"], "late answer");
    EXPECT_EQ(json_of(tasks, second)["status"], "stopped");

    // `interrupt` itself reaches running tasks.
    auto third = tasks.spawn(std::nullopt, spec(), "answer", 0, 0).value();
    tasks.interrupt();
    settle(tasks, {third});
    EXPECT_EQ(json_of(tasks, third)["status"], "stopped");
}

TEST(Tasks, RollbackForgetsTasksAndTheirEvents) {
    auto forwarded = std::make_shared<Gate>();
    auto release = std::make_shared<Gate>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    // Each turn forwards one event before the rollback and one after it, so the test covers events
    // already queued as well as those a forgotten turn still sends.
    auto tasks = with([=](const std::string&, const Control& control, const Tasks&) {
        std::vector<std::pair<core::Time, Event>> events{{core::Time{}, title("from task")}};
        control.forward(events);
        forwarded->open();
        release->wait();
        control.forward(events);
        ++*ended;
        return korvel::tasks::Answer<std::string>("r");
    });
    // The fourth argument is the position a task belongs to. Rolling back to 5 forgets the task at
    // 5 and keeps the one at 2.
    auto early = tasks.spawn(std::nullopt, spec(), "p", 2, 0).value();
    auto dropped = tasks.spawn(std::nullopt, spec(), "p", 5, 0).value();
    // Whichever turn gets there first opens this gate. The loop that follows then polls until an
    // event is queued, so that the rollback meets a queue that is not empty.
    ASSERT_TRUE(forwarded->wait());
    for (auto deadline = std::chrono::steady_clock::now() + bounded;
         !tasks.waiting() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    tasks.rollback(5);
    release->open();
    for (auto deadline = std::chrono::steady_clock::now() + bounded;
         *ended < 2 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    // The forgotten task has no record left to wait for, which is why the loop above counts both
    // turns through `ended` before the events are checked.
    settle(tasks, {early});
    EXPECT_FALSE(tasks.registry().status(dropped)) << "the forgotten turn left no record";
    for (const auto& [time, event] : tasks.drain())
        EXPECT_EQ(std::get<Event::Task>(event.kind).id, std::to_string(early));
}

TEST(Tasks, NestedEventsAreWrappedOncePerLevel) {
    auto inner_done = std::make_shared<Gate>();
    auto tasks = with([=](const std::string& prompt, const Control& control, const Tasks& own) {
        if (prompt == "outer") {
            // Start a sub-task and wait for its event, then record it as the agent loop would.
            own.spawn(std::nullopt, spec(), "inner", 0, 0);
            // The "plain" tasks take the same path as the inner one and open this gate too, so it
            // may be open before the inner task has run. It is the poll of `own.waiting()` that
            // makes sure an event is there to drain.
            inner_done->wait();
            for (auto deadline = std::chrono::steady_clock::now() + bounded;
                 !own.waiting() && std::chrono::steady_clock::now() < deadline;)
                std::this_thread::sleep_for(1ms);
            // The drained event is already wrapped with the inner task's id, and forwarding it
            // adds the layer of the outer task: task 5 around task 1 around the title.
            control.forward(own.drain());
            return korvel::tasks::Answer<std::string>("outer done");
        }
        std::vector<std::pair<core::Time, Event>> events{{core::Time{}, title("deep")}};
        control.forward(events);
        inner_done->open();
        return korvel::tasks::Answer<std::string>("inner done");
    });
    // Four tasks first make the outer one number 5, while its sub-task is number 1 in the outer
    // task's own count. The different ids show which layer is which.
    for (int i = 0; i < 4; ++i)
        tasks.spawn(std::nullopt, spec(), "plain", 0, 0);
    auto outer = tasks.spawn(std::nullopt, spec(), "outer", 0, 0).value();
    settle(tasks, {1, 2, 3, 4, outer});
    std::vector<std::string> shapes;
    for (const auto& [time, event] : tasks.drain()) {
        const auto& task = std::get<Event::Task>(event.kind);
        // Events of the four plain tasks hold the title directly, with no second task layer to
        // unpack.
        if (task.id != "5") continue;
        const auto& nested = std::get<Event::Task>(task.event->kind);
        EXPECT_EQ(nested.id, "1");
        EXPECT_EQ(std::get<Event::Title>(nested.event->kind).title, "deep");
        shapes.push_back(nested.id);
    }
    EXPECT_EQ(shapes.size(), 1u);
}

TEST(Tasks, CloseIsBoundedWithStuckTasksAndStuckSubTasks) {
    // Shared, because a turn that `close` has given up on still reads the flag after the test has
    // returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // A "parent" starts a stuck child among its own tasks and returns at once, so its turn is over
    // while the child still runs. Any other prompt is stuck until the release.
    auto stuck = [=](const std::string& prompt, const Control&, const Tasks& own) {
        if (prompt == "parent")
            own.spawn(std::nullopt, spec(), "child", 0, 0);
        else
            while (!*release)  // ignores every stop request
                std::this_thread::sleep_for(1ms);
        return korvel::tasks::Answer<std::string>("r");
    };
    auto tasks = with(stuck);
    tasks.spawn(std::nullopt, spec(), "child", 0, 3);
    auto start = std::chrono::steady_clock::now();
    tasks.close(100ms);
    auto took = std::chrono::steady_clock::now() - start;
    // The child never reacts to the stop request, so the close has to use up its whole limit. The
    // upper bound is wide and only tells a bounded wait from an endless one.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(tasks.spawn(std::nullopt, spec(), "parent", 0, 3), 4u)
        << "numbering restarts after the floor";
    settle(tasks, {4});  // the parent's turn ended; its child is stuck

    start = std::chrono::steady_clock::now();
    tasks.close(200ms);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 3s) << "the child's close is bounded by the parent's deadline";
    *release = true;
}

TEST(Tasks, AWakerThatDrainsFromAnotherThreadDoesNotDeadlock) {
    Tasks* self = nullptr;
    std::vector<std::thread> drainers;
    std::mutex lock;
    auto tasks = with([](const std::string&, const Control& control, const Tasks&) {
        std::vector<std::pair<core::Time, Event>> events{{core::Time{}, title("t")}};
        for (int i = 0; i < 20; ++i)
            control.forward(events);
        return korvel::tasks::Answer<std::string>("r");
    });
    // The waker needs the address of `tasks`, which exists only once the object has been built.
    self = &tasks;
    std::atomic<int> wakes = 0;
    // Wakes may come from several turns at once, so the mutex guards the vector. Each one starts a
    // thread that drains, which would get stuck if the waker were called with a lock held that
    // `drain` needs and was not released.
    tasks.waker([&] {
        ++wakes;
        std::lock_guard guard(lock);
        drainers.emplace_back([self] { self->drain(); });
    });
    for (int i = 0; i < 5; ++i)
        tasks.spawn(std::nullopt, spec(), "p", 0, 0);
    settle(tasks, {1, 2, 3, 4, 5});
    tasks.drain();  // flushes the kept conversations under the registry lock
    {
        std::lock_guard guard(lock);
        for (auto& drainer : drainers)
            drainer.join();
        drainers.clear();
    }
    // The turns forward 5 x 20 = 100 events, but a single wake is enough here, so the test does
    // not depend on how many events share one.
    EXPECT_GE(wakes.load(), 1);
    tasks.close(bounded);
    // Flushing and closing may have woken again since the first round of joins. These threads must
    // end before `tasks` is destroyed, because they drain it, and a joinable thread left in the
    // vector would end the process.
    std::lock_guard guard(lock);
    for (auto& drainer : drainers)
        drainer.join();
}

TEST(Tasks, SeenReadsOnlyPlainNumbersOfTheSessionsOwnTaskEvents) {
    core::session::Session session;
    auto task = [](std::string id, Event inner) {
        return std::pair{core::Time{},
                         Event(Event::Task{std::move(id), core::Box(std::move(inner))})};
    };
    session.events.push_back(task("3", title("x")));
    session.events.push_back(task("+4", title("x")));
    session.events.push_back(task("#9", title("x")));
    session.events.push_back(task(" 8", title("x")));
    session.events.push_back(task("2", Event::Task{"50", core::Box(title("x"))}));
    // The ids that count are 3, +4 and 2, so the highest is 4. "#9" and " 8" are not plain
    // numbers, and 50 sits inside the event of task 2, where it numbers a sub-task and not one of
    // this session.
    EXPECT_EQ(korvel::tasks::seen(session), 4u);
}

TEST(Tasks, SideJobsDeliverTheirEventUnlessAbandonedAtClose) {
    auto tasks = with([](auto&&...) { return std::string("r"); });
    Wakes wakes(tasks);
    tasks.alongside([](const auto&) { return std::optional<Event>(title("early")); });
    // The wake shows that the job's event is queued; draining earlier could find nothing.
    ASSERT_TRUE(wakes.wait_for(1));
    auto drained = tasks.drain();
    ASSERT_EQ(drained.size(), 1u);
    // The event of a side job arrives as it is, without the task layer that a turn's events get.
    EXPECT_EQ(std::get<Event::Title>(drained[0].second.kind).title, "early");

    auto gate = std::make_shared<Gate>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // This job is held at the gate beyond the 100 ms of the close, so it asks `check` only after
    // it was let go.
    tasks.alongside([gate, abandoned](const core::provider::CancellationCheck& check) {
        gate->wait();
        *abandoned = check();
        return std::optional<Event>(title("late"));
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tasks.close(100ms).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    gate->open();
    // This is the library's own `settle`, not the helper of this file. It waits for the work that
    // was let go, so that the flag and the empty queue are read after the job has ended.
    EXPECT_TRUE(korvel::tasks::settle(bounded));
    EXPECT_TRUE(*abandoned) << "the job's check tells it was abandoned";
    EXPECT_TRUE(tasks.drain().empty()) << "a title after the close deadline is dropped";
}

// Closing waits for the side jobs still running, so that what they give is kept (the title that
// `korvel run` stores), unless told to abandon them (a user leaving); either way it still waits
// for the tasks and hands over what the side jobs gave before it.
TEST(Tasks, ClosingWaitsForSideJobsUnlessToldToAbandonThem) {
    using korvel::tasks::SideJobs;
    struct Case {
        SideJobs side;
        bool kept;  // the running job's title
    };
    // The two ways of waiting give the same result here, as the job needs 200 ms and both allow it
    // that long.
    for (auto [side, kept] : {Case{SideJobs::wait, true}, Case{SideJobs::briefly, true},
                              Case{SideJobs::abandon, false}}) {
        SCOPED_TRACE(static_cast<int>(side));
        auto tasks = with([](auto&&...) {
            // The task outlasts the 200 ms of the side job on purpose. If the job were abandoned
            // only after the task had ended, it would already have given its title, and the last
            // case would fail.
            std::this_thread::sleep_for(300ms);  // deaf to the stop request meanwhile
            return std::string("r");
        });
        Wakes wakes(tasks);
        tasks.alongside([](const auto&) { return std::optional<Event>(title("finished")); });
        // The first job is done before the close begins, so "finished" must be handed over in
        // every case, even when running jobs are abandoned.
        ASSERT_TRUE(wakes.wait_for(1));
        // Holds -1 unless the job was told that it is abandoned, and then the milliseconds from
        // `started` to that moment.
        auto abandoned_after = std::make_shared<std::atomic<long long>>(-1);
        auto started = std::chrono::steady_clock::now();
        // The job asks every 5 ms whether it was abandoned, and gives up without an event if so.
        // Otherwise it delivers its title once 200 ms have passed.
        tasks.alongside([abandoned_after, started](const core::provider::CancellationCheck& check) {
            while (std::chrono::steady_clock::now() - started < 200ms) {
                if (check()) {
                    *abandoned_after = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count();
                    return std::optional<Event>();
                }
                std::this_thread::sleep_for(5ms);
            }
            return std::optional<Event>(title("running"));
        });
        tasks.spawn(std::nullopt, spec(), "p", 0, 0);

        // The latest possible deadline adds no bound of its own, so `close_limit` is what limits
        // the wait for the task.
        auto closed = tasks.close(korvel::tasks::close_limit, korvel::tasks::Deadline::max(), side);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "the task is waited for";
        std::vector<std::string> titles;
        for (const auto& [time, event] : closed)
            if (const auto* named = std::get_if<Event::Title>(&event.kind))
                titles.push_back(named->title);
        auto expected = kept ? std::vector<std::string>{"finished", "running"}
                             : std::vector<std::string>{"finished"};
        EXPECT_EQ(titles, expected);
        // Waits for the job's thread to end before `abandoned_after` is read, as an abandoned job
        // may still be writing it when `close` returns.
        EXPECT_TRUE(korvel::tasks::settle(bounded));
        if (kept) {
            EXPECT_EQ(*abandoned_after, -1);
        } else {
            EXPECT_GE(*abandoned_after, 0) << "abandoned before it could end, not after the task";
        }
        EXPECT_TRUE(tasks.drain().empty());
    }
}

// Going on at once keeps what a side job gives within a second, and lets go of one that hangs
// (a title request that is never answered) after that second.
TEST(Tasks, ClosingBrieflyKeepsAQuickSideJobAndLetsGoOfOneThatHangs) {
    using korvel::tasks::SideJobs;
    struct Case {
        const char* name;
        std::chrono::milliseconds runs;  // deaf to the stop request meanwhile
        bool kept;
    };
    // The quick job ends well within the grace and the hanging one runs for 4 s, far beyond it.
    // Neither looks at its check, so only the limit of the close can end the wait.
    for (const auto& c : {Case{"quick", 300ms, true}, Case{"hanging", 4s, false}}) {
        SCOPED_TRACE(c.name);
        auto tasks = with([](auto&&...) { return std::string("r"); });
        tasks.alongside([runs = c.runs](const core::provider::CancellationCheck&) {
            std::this_thread::sleep_for(runs);
            return std::optional<Event>(title("named"));
        });
        auto started = std::chrono::steady_clock::now();
        auto closed = tasks.close(korvel::tasks::close_limit, korvel::tasks::Deadline::max(),
                                  SideJobs::briefly);
        auto took = std::chrono::steady_clock::now() - started;
        // The extra 500 ms allow for a slow machine and are still far below the 4 s of the hanging
        // job.
        EXPECT_LT(took, korvel::tasks::side_job_grace + 500ms);
        EXPECT_EQ(closed.size(), c.kept ? 1u : 0u);
        if (!c.kept) {
            EXPECT_GE(took, korvel::tasks::side_job_grace);
        }
        // The time allowed includes the whole run of the job, 4 s + 5 s for the hanging one, so it
        // has really ended by the time the queue is found empty.
        EXPECT_TRUE(korvel::tasks::settle(c.runs + bounded));
        EXPECT_TRUE(tasks.drain().empty()) << "the job let go of delivers nothing later";
    }
}

// A kept conversation whose deliveries fail.
class Failing : public korvel::tasks::Conversation {
  public:
    // The turn itself succeeds, so the task settles normally and the exceptions arise later, from
    // `flush` and `close`.
    korvel::tasks::Answer<std::string> send(const std::string&, const Control&) override {
        return "r";
    }
    void flush(const Control&) override { throw std::runtime_error("store gone"); }
    void close(const Control&) override { throw std::runtime_error("store gone"); }
};

class FailingRunner : public ScriptedRunner {
  public:
    FailingRunner() : ScriptedRunner([](auto&&...) { return std::string("r"); }) {}
    // Only the model "failing" gets the conversation that throws. Others go to the scripted
    // runner, so a sound task sits next to the failing one.
    korvel::tasks::Answer<std::unique_ptr<korvel::tasks::Conversation>> start(
        const Spec& spec, const Tasks& tasks) override {
        if (spec.model == "failing") return std::make_unique<Failing>();
        return ScriptedRunner::start(spec, tasks);
    }
};

TEST(Tasks, AFailingDeliveryKeepsTheOthersAndTheNumberingWhole) {
    auto tasks = Tasks::with(std::make_shared<FailingRunner>(), 0, "a/m:v", {}, nullptr);
    auto failing = tasks.spawn(std::nullopt, spec("failing"), "p", 0, 0).value();
    auto sound = tasks.spawn(std::nullopt, spec(), "p", 0, 0).value();
    settle(tasks, {failing, sound});
    // Draining flushes the kept conversations and closing closes them. The exception of one must
    // stay inside, or the events and the end of the other task would be lost with it.
    EXPECT_NO_THROW(tasks.drain());
    EXPECT_NO_THROW(tasks.close(bounded));

    // One more than 2^64 - 1 would wrap to 0, which is no task number. As the close has cleared
    // the earlier tasks, numbering starts again at 1.
    auto top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(tasks.spawn(std::nullopt, spec(), "p", 0, top), 1u)
        << "a floor at the end of the range does not wrap to 0";
    settle(tasks, {1});
}

}  // namespace

namespace {

TEST(Tasks, ASessionRunsAndStartsABoundedNumberOfTasks) {
    using korvel::tasks::running_limit;
    using korvel::tasks::started_limit;
    auto gate = std::make_shared<Gate>();
    // Written by the nesting turn and read by the test, under the lock. `refusal` keeps the first
    // error and ignores later ones.
    struct Nested {
        std::mutex lock;
        std::size_t started = 0;
        std::string refusal;
    };
    auto nested = std::make_shared<Nested>();
    auto tasks = with([=](const std::string& prompt, const Control&, const Tasks& own) {
        if (prompt == "nest") {
            // A task's own tasks count with those of the conversation above it.
            for (std::size_t i = 0; i < running_limit; ++i) {
                // The nesting task takes one place itself. With a limit of 4, for example, it
                // could start 3 tasks and the fourth try would be refused, so as many tries as the
                // limit reach the refusal exactly once.
                auto number = own.spawn(std::nullopt, spec(), "block", 0, 0);
                std::lock_guard lock(nested->lock);
                if (number) {
                    ++nested->started;
                } else if (nested->refusal.empty()) {
                    nested->refusal = number.error();
                }
            }
        }
        // All of them stay at the gate, which keeps the places taken while the limit is checked.
        // The 30 s let the turns end even if the gate is never opened.
        if (prompt == "nest" || prompt == "block") gate->wait(30s);
        return korvel::tasks::Answer<std::string>(prompt);
    });
    const std::string busy = fmt::format(
        "cannot start another task: {} tasks are running, the most that may run at once; wait "
        "for one with `task_wait` first",
        running_limit);

    auto nest = tasks.spawn(std::nullopt, spec(), "nest", 0, 0).value();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // The refusal is recorded at the last try, so once it is there the count of started tasks is
    // final.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(nested->lock);
            if (!nested->refusal.empty()) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock(nested->lock);
        EXPECT_EQ(nested->started, running_limit - 1);
        EXPECT_EQ(nested->refusal, busy);
    }
    // The conversation above is refused with the same message, although it started only one task
    // itself: the limit covers both levels together.
    auto refused = tasks.spawn(std::nullopt, spec(), "block", 0, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), busy);
    // The tasks that the nest started are recorded in its own registry, so this one holds the nest
    // alone.
    EXPECT_EQ(tasks.registry().records.size(), 1u) << "a refused task leaves no record";

    // Once they have ended, tasks start again, up to the number a session may start in all.
    gate->open();
    settle(tasks, {nest});
    // The nest and the limit less one that it started add up to the limit. The refused starts do
    // not count towards the total.
    std::size_t started = running_limit;  // the nest and its own tasks
    auto until = std::chrono::steady_clock::now() + 60s;
    // Tries again while too many tasks run, which happens as earlier ones are still ending, and
    // gives up after 60 s. Any other refusal is returned at once, so the one for the total is not
    // retried.
    auto next = [&] {
        while (true) {
            auto number = tasks.spawn(std::nullopt, spec(), "quick", 0, 0);
            if (number || number.error() != busy || std::chrono::steady_clock::now() > until)
                return number;
            std::this_thread::sleep_for(1ms);
        }
    };
    while (started < started_limit) {
        auto number = next();
        ASSERT_TRUE(number) << number.error();
        ++started;
    }
    // One start beyond the total is refused for good, with a message of its own: waiting for a
    // task to end would not help here.
    auto spent = next();
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error(),
              fmt::format("cannot start another task: {} tasks were started in this process, "
                          "the most it may start",
                          started_limit));
}

}  // namespace
