/*
 * Drives the calls that start a task and follow it, and the calls that wait for tasks, one
 * `advance` at a time against scripted turns. The fixture's turns block on a shared gate, so a
 * test decides whether a task is still running when it looks. A test builds a call with `spawning`
 * or `waiting`, advances it by hand where the exact step matters and through `finish` where just
 * the outcome does, then checks the JSON, the failure text or the rendered text. Tasks are named
 * by literal numbers, since each fixture counts its own tasks from 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tasks/tests/calls.hpp"
#include "bin/tasks/tests/task_fakes.hpp"
#include "bin/tasks/tools/turn.hpp"
#include "bin/tasks/tools/wait.hpp"

namespace {

using namespace std::chrono_literals;
using korvel::tasks::Answer;
using korvel::tasks::Control;
using korvel::tasks::Spec;
using korvel::tasks::Tasks;
using korvel::tasks::tools::turn::TurnCall;
using korvel::tasks::tools::wait::WaitCall;
using tools_test::failure_of;
using tools_test::finish;
using tools_test::Gate;
using tools_test::json_of;
using tools_test::text_of;

// Tasks whose turns wait for the gate, or stop when asked to; "quick" answers at once, "long N"
// answers at once with N characters "é", and "stubborn" notes a stop but waits for the gate all
// the same, so that it is still stopping when a test looks. The gate is shared with the turns: the
// thread of a forgotten task may outlive the test.
struct Fixture : ::testing::Test {
    // Declared before `tasks`, whose initializer copies this pointer and `stop_seen` into the
    // turn: members are initialized in the order of their declaration.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Set by a turn that sees a stop request while it is still held at the gate.
    std::shared_ptr<std::atomic<bool>> stop_seen = std::make_shared<std::atomic<bool>>(false);
    Tasks tasks =
        Tasks::with(std::make_shared<tools_test::ScriptedRunner>(
                        [gate = gate, stop_seen = stop_seen](const std::string& prompt,
                                                             const Control& control, const Tasks&) {
                            // The prefix has five characters, so the count starts at index 5:
                            // "long 1000" gives 1000 characters, which are 2000 bytes in UTF-8.
                            if (prompt.starts_with("long ")) {
                                std::string answer;
                                for (auto n = std::stoul(prompt.substr(5)); n > 0; --n)
                                    answer += "é";
                                return Answer<std::string>(std::move(answer));
                            }
                            // Any other prompt, "slow" included, reports a tool step before it
                            // blocks, so a test can look for that step in the rendered text.
                            if (prompt != "quick") {
                                control.tool_started("fs_read a.txt");
                                bool stubborn = prompt == "stubborn";
                                // The gate is polled in steps of 1 ms so that a stop request is
                                // noticed between them. An ordinary turn leaves the loop on a stop
                                // or an open gate, a stubborn one on an open gate alone.
                                while ((stubborn || !control.is_stopped()) && !gate->wait(1ms))
                                    if (control.is_stopped()) *stop_seen = true;
                            }
                            return Answer<std::string>("answer to " + prompt);
                        }),
                    0, "a/m:v", {}, nullptr);

    // The gate has to open before the close: a stubborn turn ends on nothing else, and `close`
    // would spend its time waiting for it.
    ~Fixture() override {
        gate->open();
        tasks.close();
    }

    // Nothing is spawned here. The callback runs at the first `advance` of the call, and its pair
    // gives the new task's number and whether the call answers at once or follows the task.
    std::unique_ptr<TurnCall> spawning(std::string prompt, bool background) {
        return std::make_unique<TurnCall>(
            extension_common::tool::Title(std::nullopt, "Delegate", {}),
            [prompt, background](const Tasks& own) -> Answer<std::pair<std::uint64_t, bool>> {
                return std::pair{own.spawn("probe", Spec{"a/m:v", {}, false}, prompt, 0, 0).value(),
                                 background};
            },
            tasks);
    }
    // The arguments go in unparsed, so a malformed one shows up as the outcome of the call and not
    // as an error of this helper.
    std::unique_ptr<WaitCall> waiting(nlohmann::json arguments) {
        return std::make_unique<WaitCall>(extension_common::tool::Title(std::nullopt, "Wait", {}),
                                          std::move(arguments), tasks);
    }
};

using TurnCalls = Fixture;
using WaitCalls = Fixture;

// The gate stays shut, so the turn of "slow" cannot end before its status is read, and "running"
// is the one status possible.
TEST_F(TurnCalls, ABackgroundStartAnswersRunningAtOnce) {
    auto call = spawning("slow", true);
    auto outcome = call->advance();
    ASSERT_TRUE(outcome);
    auto json = json_of(*outcome);
    EXPECT_EQ(json["status"], "running");
    EXPECT_EQ(json["taskId"], "1");
    EXPECT_NE(text_of(*call).find("in background ·  #1 "), std::string::npos) << text_of(*call);
}

TEST_F(TurnCalls, AForegroundStartFollowsTheTaskToItsResult) {
    auto call = spawning("quick", false);
    auto outcome = finish(*call);
    auto json = json_of(outcome);
    EXPECT_EQ(json["status"], "completed");
    EXPECT_EQ(json["result"], "answer to quick");
    EXPECT_EQ(json["name"], "probe");
}

// An ordinary turn could end between the cancel and the report and no longer be "stopping". The
// stubborn one stays at the gate, which shows that the call reports without waiting for the turn
// to end.
TEST_F(TurnCalls, ACancelWhileFollowingStopsTheTaskAndReportsAtOnce) {
    auto call = spawning("stubborn", false);
    EXPECT_FALSE(call->advance());
    call->cancel();
    auto outcome = call->advance();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(json_of(*outcome)["status"], "stopping");
    // The report does not wait for the turn to notice the request, so the flag is polled, for at
    // most 500 steps of 10 ms, or about 5 seconds.
    for (int i = 0; i < 500 && !*stop_seen; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*stop_seen) << "the task was never asked to stop";
}

// The cancel comes before the first `advance`, the step that would run the start callback, so the
// registry must not know a task 1 afterwards.
TEST_F(TurnCalls, ACallCancelledBeforeItsStartStartsNothing) {
    auto call = spawning("quick", false);
    call->cancel();
    auto outcome = call->advance();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(failure_of(*outcome), "the call was cancelled before it started");
    EXPECT_TRUE(tasks.registry().running().empty());
    EXPECT_EQ(tasks.registry().find("1").error(), "task `1` does not exist");
}

TEST_F(TurnCalls, ARolledBackTaskIsForgotten) {
    auto call = spawning("slow", false);
    EXPECT_FALSE(call->advance());
    // The task was spawned at position 0, the fourth argument of `spawn`, so rolling back to 0
    // takes it away while the call is still following it.
    tasks.rollback(0);
    auto outcome = finish(*call);
    EXPECT_EQ(failure_of(outcome),
              "task 1 was forgotten, since the turn that ran it was rolled back");
}

TEST_F(TurnCalls, AStartFailureIsTheCallsFailure) {
    TurnCall call(
        {},
        [](const Tasks&) -> Answer<std::pair<std::uint64_t, bool>> {
            // The start refuses without spawning, and its message must reach the outcome word for
            // word, with no prefix.
            return std::unexpected(std::string("prompt cannot be empty"));
        },
        tasks);
    auto outcome = call.advance();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(failure_of(*outcome), "prompt cannot be empty");
}

TEST_F(TurnCalls, NoAdvanceBlocksMuchPastAStep) {
    auto call = spawning("slow", false);
    // Each step must come back empty while the turn is held. The limit of 1 s is about ten steps
    // long, which leaves room for a slow machine.
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(call->advance());
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 1s) << "one step is about 100 ms";
    }
    EXPECT_NE(text_of(*call).find("fs_read a.txt"), std::string::npos) << text_of(*call);
    gate->open();
    EXPECT_EQ(json_of(finish(*call))["result"], "answer to slow");
}

// A task named again is reported once, each repetition referring to it: a result repeated for
// every name would make a short call a large one.
TEST_F(WaitCalls, NamesResolveWithRepetitionsKept) {
    // Twelve tasks give ids of two digits, so that the spellings below have more than one digit to
    // read.
    for (int i = 0; i < 12; ++i)
        tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "quick", 0, 0);
    // "#12", " 12 " and "12" all name task 12, so entries 1 and 3 repeat entry 0, while entry 2 is
    // task 11 and is reported in full.
    auto call = waiting({{"taskIds", {"#12", " 12 ", "11", "12"}}});
    auto report = json_of(finish(*call));
    ASSERT_EQ(report["tasks"].size(), 4u);
    EXPECT_EQ(report["tasks"][0]["taskId"], "12");
    EXPECT_EQ(report["tasks"][0]["result"], "answer to quick");
    EXPECT_EQ(report["tasks"][2]["taskId"], "11");
    for (int repeated : {1, 3})
        EXPECT_EQ(report["tasks"][repeated],
                  (nlohmann::json{{"repeated", true}, {"taskId", "12"}}));
    EXPECT_EQ(report["timedOut"], false);
}

// Long results share the report's budget: a short one stays whole, long ones keep their start
// with a note of what was left out, and a task named again refers to the one reported, so the
// report stays within the budget however often a long task is named.
TEST_F(WaitCalls, TheReportKeepsWithinItsBudget) {
    using korvel::tasks::registry::report_budget;
    const std::string note = "more bytes were left out, so that the report of every task fits";
    std::string thousand;
    for (int n = 0; n < 1000; ++n)
        thousand += "é";
    // The answers of tasks 1 to 4 are, in order, a short line, 6,000,000 bytes, 800,000 bytes and
    // 2,000 bytes, as "é" takes two bytes in UTF-8. Only tasks 2 and 3 are expected to be cut.
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "quick", 0, 0);
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "long 3000000", 0, 0);
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "long 400000", 0, 0);
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "long 1000", 0, 0);
    struct Case {
        std::vector<std::string> ids;
        std::size_t cut;  // how many of the reported results are cut
    };
    // This makes 204 names for four tasks. The 200 added ones alternate between 2 and 3, the two
    // long results, in both spellings, and must not raise the number of cut results above 2.
    std::vector<std::string> often{"2", "1", "3", "4"};
    for (int i = 0; i < 200; ++i)
        often.push_back(i % 2 == 0 ? "2" : "#3");
    for (const auto& c : std::vector<Case>{
             {{"1", "4"}, 0},
             {{"2"}, 1},
             {{"2", "1", "2", "3", "4", "2"}, 2},
             {often, 2},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        auto call = waiting({{"taskIds", c.ids}});
        // The allowance is 64 bytes for each name and 1024 more: for the 204 names it comes to
        // 13,056 + 1,024 = 14,080 bytes above the budget, far less than one more long result would
        // need.
        auto report = json_of(finish(*call));
        // The budget, and some JSON for each name.
        EXPECT_LE(report.dump().size(), report_budget + 64 * c.ids.size() + 1024);
        ASSERT_EQ(report["tasks"].size(), c.ids.size()) << "every name is answered";
        std::set<std::string> reported;
        std::size_t cut = 0;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            const auto& task = report["tasks"][i];
            std::string id = task["taskId"];
            // The report gives the bare number, so the name "#3" is compared as "3".
            EXPECT_EQ(id, c.ids[i].substr(c.ids[i].find_first_not_of('#')));
            // The set accepts an id once. Each later mention must equal the two-key object
            // exactly, which also proves that it carries no result.
            if (!reported.insert(id).second) {
                EXPECT_EQ(task, (nlohmann::json{{"repeated", true}, {"taskId", id}}));
                continue;
            }
            std::string result = task["result"];
            if (id == "1" || id == "4") {
                EXPECT_EQ(result, id == "1" ? "answer to quick" : thousand) << "short ones stay";
            }
            if (result.find(note) == std::string::npos) continue;
            ++cut;
            EXPECT_TRUE(result.starts_with("éééé")) << result.substr(0, 20);
            // A quarter is the equal share when all four tasks are named. The short results use
            // less than theirs, so a cut one must end up with more.
            EXPECT_GT(result.size(), report_budget / 4) << "a cut result keeps its share";
        }
        EXPECT_EQ(cut, c.cut);
    }
}

TEST_F(WaitCalls, FailuresOfTheParametersAndTheNames) {
    // Task 1 exists, so in the first case the failure can come from the second name alone. Its
    // message quotes that name as it was given, with the leading space.
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "quick", 0, 0);
    struct Case {
        nlohmann::json arguments;
        std::string failure;
    };
    for (const auto& [arguments, failure] : std::vector<Case>{
             {{{"taskIds", {"1", " #7x"}}}, "task ` #7x` does not exist"},
             {{{"timeoutMs", -1}},
              "invalid task_wait parameters: timeoutMs: invalid value: "
              "integer `-1`, expected u64"},
             {{{"every", true}},
              "invalid task_wait parameters: every: unknown field `every`, expected "
              "`taskIds` or `timeoutMs`"},
         }) {
        auto call = waiting(arguments);
        EXPECT_EQ(failure_of(finish(*call)), failure) << arguments;
    }
}

TEST_F(WaitCalls, ListsAndTimeoutsMayArriveAsJsonText) {
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "slow", 0, 0);
    // Both values are strings that hold JSON, and the spaces around the 0 are allowed. With a
    // timeout of zero the deadline has already passed at the second advance, so the task is
    // reported as still running.
    auto call = waiting({{"taskIds", "[\"1\"]"}, {"timeoutMs", " 0 "}});
    EXPECT_FALSE(call->advance()) << "the first advance resolves the tasks";
    auto outcome = call->advance();
    ASSERT_TRUE(outcome) << "the second reports at once";
    auto report = json_of(*outcome);
    EXPECT_EQ(report["timedOut"], true);
    EXPECT_EQ(report["tasks"][0]["status"], "running");
}

TEST_F(WaitCalls, WithoutNamesItWaitsForEveryRunningTask) {
    auto call = waiting(nlohmann::json::object());
    // The tasks to wait for are fixed at the first advance, here to an empty list. The call still
    // gives no outcome until a later advance, and an empty wait does not count as timed out.
    EXPECT_FALSE(call->advance());
    EXPECT_NE(text_of(*call).find("nothing running"), std::string::npos) << text_of(*call);
    auto report = json_of(finish(*call));
    EXPECT_EQ(report, (nlohmann::json{{"tasks", nlohmann::json::array()}, {"timedOut", false}}));

    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "slow", 0, 0);
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "quick", 0, 0);
    // `wait` returns false once the listed tasks have ended. Task 2 has to be over before the next
    // call picks its tasks, or the report would hold two entries.
    ASSERT_FALSE(tasks.registry().wait(std::vector<std::uint64_t>{2},
                                       std::chrono::steady_clock::now() + 5s));
    call = waiting(nlohmann::json::object());
    // This advance picks task 1 while the gate is still shut. Were the gate opened first, the task
    // might have ended and would be missing from the report.
    EXPECT_FALSE(call->advance());
    std::thread opener([&] {
        std::this_thread::sleep_for(150ms);
        gate->open();
    });
    report = json_of(finish(*call));
    // Joined ahead of the ASSERT below, which leaves the test when it fails: destroying a thread
    // that is still joinable would end the whole process.
    opener.join();
    ASSERT_EQ(report["tasks"].size(), 1u);
    EXPECT_EQ(report["tasks"][0]["taskId"], "1");
    EXPECT_EQ(report["tasks"][0]["status"], "completed");
}

TEST_F(WaitCalls, ACancelReportsAtOnceAndLeavesTheTasksRunning) {
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "slow", 0, 0);
    auto call = waiting(nlohmann::json::object());
    EXPECT_FALSE(call->advance());
    // Unlike the cancel of a call that follows its own task, this one ends just the waiting: the
    // report says it timed out and the task stays in the list of running ones.
    call->cancel();
    auto outcome = call->advance();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(json_of(*outcome)["timedOut"], true);
    EXPECT_EQ(tasks.registry().running().size(), 1u);
}

TEST_F(WaitCalls, TheLargestTimeoutWaitsForTheTask) {
    tasks.spawn(std::nullopt, Spec{"a/m:v", {}, false}, "slow", 0, 0);
    // Adding 2^64 - 1 milliseconds to the current time does not fit a time point of the clock. A
    // deadline that wrapped into the past would give `timedOut` at once.
    auto call = waiting({{"timeoutMs", std::numeric_limits<std::uint64_t>::max()}});
    EXPECT_FALSE(call->advance());
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate->open();
    });
    // The opener may already have slept for a moment when the clock is read, so the check below
    // asks for 250 ms and not the full 300.
    auto started = std::chrono::steady_clock::now();
    auto report = json_of(finish(*call));
    opener.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_EQ(report["timedOut"], false);
    ASSERT_EQ(report["tasks"].size(), 1u);
    EXPECT_EQ(report["tasks"][0]["status"], "completed");
}

}  // namespace
