#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "extensions/goals/src/replay.hpp"
#include "extensions/goals/tests/events.hpp"

namespace {

using namespace goals_test;
using goals::replay::Changes;

// The goals of a store and the id that the next creation takes.
std::string state(const goals::store::Store& store) {
    return store.render_all().dump() + " next " + std::to_string(store.last_id() + 1);
}

// Feeds the session to a tracker, event by event.
Changes tracked(const Session& session) {
    Changes changes;
    for (std::size_t i = 0; i < session.events.size(); ++i)
        changes.feed(i, session.events[i].second);
    return changes;
}

TEST(GoalReplay, ASessionAppliesOnlyTheGoalCallsThatProducedAnOutput) {
    auto session = fixture("session.jsonl");
    // Goal 2 was never blocked (that call failed), goal 1 was never completed (that call was
    // interrupted), the rolled-back call never made goal 2 working, the calls without arguments
    // or with broken ones were skipped, and the goal of the task is the task's own.
    const std::string expected =
        R"([{"id":"1","status":"working","title":"Write tests"},)"
        R"({"description":"to users","id":"2","status":"pending","title":"Ship"},)"
        R"({"id":"3","status":"pending","title":"Release notes"}] next 4)";
    EXPECT_EQ(state(goals::replay::store(session)), expected);
    auto changes = tracked(session);
    EXPECT_EQ(state(changes.store()), expected);
    EXPECT_EQ(state(changes.current()), expected);
}

TEST(GoalReplay, ARollbackCutsOffCallsWhoseResultLiesAfterIt) {
    auto session = fixture("rollback.jsonl");
    // The third goal's result was rolled back, so its id went to the next creation; the id of
    // that call, reused for another tool, no longer applies.
    const std::string expected = R"([{"id":"1","status":"pending","title":"first"},)"
                                 R"({"id":"2","status":"pending","title":"second"},)"
                                 R"({"id":"3","status":"pending","title":"again"}] next 4)";
    EXPECT_EQ(state(goals::replay::store(session)), expected);
    EXPECT_EQ(state(tracked(session).store()), expected);
}

// A call ran once: more outputs recorded for it change nothing, so a few repeated lines cannot
// multiply a large creation; the same id called again is a new call.
TEST(GoalReplay, ACallAppliesOnceHoweverManyOutputsFollowIt) {
    nlohmann::json many = {{"goals", nlohmann::json::array()}};
    for (int i = 0; i < 200; ++i)
        many["goals"].push_back({{"title", "t" + std::to_string(i)}});
    struct Case {
        std::string name;
        Script script;
        std::size_t goals;
    };
    std::vector<Case> cases;
    {
        Script script;
        script.succeed("a", "goal_create", {{"goals", {{{"title", "x"}}, {{"title", "y"}}}}});
        script.add(output("a")).add(output("a"));
        cases.push_back({"repeated output", std::move(script), 2});
    }
    {
        Script script;
        script.succeed("a", "goal_create", many);
        for (int i = 0; i < 300; ++i)
            script.add(output("a"));
        cases.push_back({"a large creation repeated", std::move(script), 200});
    }
    {
        Script script;
        script.succeed("a", "goal_create", {{"goals", {{{"title", "x"}}}}});
        script.add(arguments("a", R"({"goals":[{"title":"late"}]})")).add(output("a"));
        cases.push_back({"arguments after the output", std::move(script), 1});
    }
    {
        Script script;
        script.succeed("a", "goal_create", {{"goals", {{{"title", "x"}}}}});
        script.succeed("a", "goal_create", {{"goals", {{{"title", "y"}}}}});
        cases.push_back({"the id called again", std::move(script), 2});
    }
    for (const auto& c : cases) {
        auto replayed = goals::replay::store(c.script.session);
        EXPECT_EQ(replayed.render_all().size(), c.goals) << c.name;
        EXPECT_EQ(replayed.last_id(), c.goals) << c.name;
        auto changes = tracked(c.script.session);
        EXPECT_EQ(state(changes.store()), state(replayed)) << c.name;
        EXPECT_EQ(state(changes.current()), state(replayed)) << c.name;
    }
}

TEST(GoalReplay, TheTrackerReportsOnlyOutputsOfGoalCallsAndRollbacks) {
    Changes changes;
    const std::pair<Event, bool> steps[] = {
        {call("a", "goal_create"), false},
        {arguments("a", R"({"goals":[{"title":"x"}]})"), false},
        {Event::ToolStart{"a"}, false},
        {output("a"), true},
        {call("b", "fs_read"), false},
        {arguments("b", "{}"), false},
        {output("b"), false},
        {call("c", "goal_update"), false},
        {failure("c"), false},
        {not_run("c"), false},
        {Event::Interrupt{}, false},
        {Event::Task{"1", Event(output("a"))}, false},
        {rollback(99), true},
        {output("a"), true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(changes.feed(i, steps[i].first), steps[i].second) << "step " << i;
}

TEST(GoalReplay, ArgumentsAreParsedLeniently) {
    EXPECT_EQ(goals::replay::parse(""), nlohmann::json::object());
    EXPECT_EQ(goals::replay::parse(" \n\t"), nlohmann::json::object());
    EXPECT_EQ(goals::replay::parse(R"( {"goalId":"1"} )"), (nlohmann::json{{"goalId", "1"}}));
    EXPECT_EQ(goals::replay::parse("[1]"), nlohmann::json::array({1}));
    EXPECT_FALSE(goals::replay::parse("{\"goals\":"));
    EXPECT_FALSE(goals::replay::parse("{} {}"));
}

// Random sessions of goal calls over a few call ids: arguments of every kind (and replaced),
// outputs, failures, calls that never ran or never got a result, ids reused for other tools,
// task events, interrupts and rollbacks to any earlier position, between a call and its result
// too.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    Event next(std::size_t position) {
        // Mostly the events of whole calls, with single events, interrupts and rollbacks
        // (also to a position inside a call) now and then between them.
        if (!queued_.empty() && pick(5)) {
            Event event = std::move(queued_.front());
            queued_.erase(queued_.begin());
            return event;
        }
        auto id = std::string(1, static_cast<char>('a' + pick(4)));
        switch (pick(12)) {
            case 0:
            case 1:
            case 2:
            case 3:
                queue_call(id);
                return next(position);
            case 4:
                return call(id, pick(3) ? "goal_update" : "fs_read");
            case 5:
                return arguments(id, argument(pick(2) ? "goal_create" : "goal_update"));
            case 6:
                return output(id);
            case 7:
                return pick(2) ? failure(id) : not_run(id);
            case 8:
                return rollback(pick(3) ? position - std::min<std::size_t>(position, pick(6))
                                        : pick(position + 2));
            case 9:
                return Event::Task{"1", pick(2) ? output(id) : call(id, "goal_create")};
            default:
                return pick(2) ? Event(Event::Interrupt{}) : Event(Event::ToolStart{id});
        }
    }

  private:
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    // A call with one or two texts of arguments, mostly for its own tool, and a result of any
    // kind or none.
    void queue_call(const std::string& id) {
        std::string tool = pick(6) == 0 ? "fs_read" : pick(2) ? "goal_update" : "goal_create";
        queued_.push_back(call(id, tool));
        for (std::size_t n = 1 + (pick(4) == 0); n > 0; --n)
            queued_.push_back(arguments(id, argument(pick(6) ? tool : "goal_create")));
        queued_.push_back(Event::ToolStart{id});
        switch (pick(8)) {
            case 0:
                queued_.push_back(failure(id));
                break;
            case 1:
                queued_.push_back(not_run(id));
                break;
            case 2:
                break;
            default:
                queued_.push_back(output(id));
        }
    }

    std::string argument(const std::string& tool) {
        static const char* statuses[] = {"pending",   "in_progress", "working", "blocked",
                                         "completed", "cancelled",   "done"};
        auto goal = std::to_string(pick(5) + 1);
        // Mostly arguments for the latest call's tool.
        auto kind = pick(8);
        if (pick(5)) kind = tool == "goal_update" ? 5 + pick(3) : 2 + pick(3);
        switch (kind) {
            case 0:
                return "";
            case 1:
                return "{\"goals\":[{\"title\":";
            case 2:
                return R"({"goals":[]})";
            case 3:
                return nlohmann::json{
                    {"goals", {{{"title", "t" + goal}}, {{"title", pick(3) ? "u" : " "}}}}}
                    .dump();
            case 4:
                return nlohmann::json{{"goals", {{{"title", "g" + goal}}}}}.dump();
            default: {
                nlohmann::json update = {{"goalId", pick(6) ? goal : "#" + goal},
                                         {"status", statuses[pick(std::size(statuses))]}};
                if (pick(2)) update["note"] = pick(3) ? "why" : " ";
                return update.dump();
            }
        }
    }

    std::mt19937 random_;
    std::vector<Event> queued_;
};

TEST(GoalReplay, TheTrackerAlwaysAgreesWithTheWholeSessionReplay) {
    std::size_t changed = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        Generator generator(seed);
        Script script;
        Changes changes;
        std::string before = state(goals::store::Store{});
        for (std::size_t i = 0; i < 100; ++i) {
            script.add(generator.next(i));
            bool reported = changes.feed(i, script.session.events.back().second);
            auto replayed = state(goals::replay::store(script.session));
            ASSERT_EQ(state(changes.store()), replayed) << "seed " << seed << " event " << i;
            ASSERT_EQ(state(changes.current()), replayed) << "seed " << seed << " event " << i;
            if (replayed != before) {
                ASSERT_TRUE(reported) << "an unreported change, seed " << seed << " event " << i;
                ++changed;
            }
            before = replayed;
        }
    }
    EXPECT_GT(changed, 600u) << "the sessions exercise the goals";
}

}  // namespace
