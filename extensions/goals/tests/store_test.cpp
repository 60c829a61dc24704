/*
 * Checks the rules of the goal store, both directly and through the JSON arguments of the create
 * and update tools. Most tests start from a store of numbered pending goals, change it and compare
 * the rendered JSON, the error text, the focus or the progress. A theme throughout is that a
 * refused operation leaves goals and ids as they were. The last tests cover taking a trial change
 * back with save and restore, and the abort on an id that has no goal.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "extensions/goals/src/store.hpp"
#include "extensions/goals/src/tools/create.hpp"
#include "extensions/goals/src/tools/update.hpp"

namespace {

using goals::store::Change;
using goals::store::Status;
using goals::store::Store;
using goals::tools::create::Create;
using goals::tools::update::Update;

// A store with goals titled "one", "two", … as `create` makes them.
Store with(std::size_t count) {
    Store store;
    std::vector<goals::store::NewGoal> goals;
    // The store is new, so ids start at 1 and "goal 3" has id 3. Later expectations rely on that
    // match.
    for (std::size_t i = 1; i <= count; ++i)
        goals.emplace_back("goal " + std::to_string(i), std::nullopt);
    EXPECT_TRUE(store.create(goals));
    return store;
}

// Applies an update that is expected to fail and returns its error text. An update that succeeds
// returns an empty string, which matches none of the expected messages.
std::string update_error(Store& store, const nlohmann::json& arguments) {
    auto before = store.render_all();
    auto updated = Update::apply(store, arguments);
    EXPECT_EQ(store.render_all(), before) << "a failed update changes nothing";
    return updated ? "" : updated.error().render();
}

TEST(GoalStore, CreatesPendingGoalsWithTrimmedTitlesAndNonBlankDescriptions) {
    Store store;
    // Titles lose their outer white space, while a description is kept exactly as given, or
    // dropped when it is blank.
    auto ids = store.create({{"  Write tests \n", "  keep   as is "}, {"Ship", " \t"}});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(
        store.render_all().dump(),
        R"([{"description":"  keep   as is ","id":"1","status":"pending","title":"Write tests"},)"
        R"({"id":"2","status":"pending","title":"Ship"}])");

    // U+3000 is a wide space, so the middle title is blank. The valid goal before it must not be
    // stored either: a creation takes all its goals or none.
    auto blank = store.create({{"three", std::nullopt}, {" \u3000 ", std::nullopt}, {"five", {}}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().render(), "title cannot be empty");
    EXPECT_EQ(store.goals().size(), 2u);
    EXPECT_EQ(store.create({{"three", std::nullopt}}).value(), std::vector<std::uint64_t>{3})
        << "a failed creation takes no id";
}

TEST(GoalStore, IdTextsAcceptAPlusSignLeadingZerosAndWhiteSpace) {
    auto store = with(12);
    for (std::string id : {"2", " 2 ", "+2", "002", "+0002", "\t2\n", "\u20032"}) {
        auto found = store.find(id);
        ASSERT_TRUE(found) << id;
        EXPECT_EQ((*found)->id, 2u) << id;
    }
    // 18446744073709551618 is 2^64 + 2, which would wrap to 2 in 64 bits and find a goal if
    // overflow went unnoticed. 13 is one past the last goal, and 0 is below the first id.
    for (std::string id : {"#2", "-2", "2.0", "", "  ", "+", "++2", "2x", "0", "13",
                           "18446744073709551618", "99999999999999999999"}) {
        auto found = store.find(id);
        ASSERT_FALSE(found) << id;
        // The message quotes the id as it was given, white space included.
        EXPECT_EQ(found.error().render(),
                  "goal `" + id + "` does not exist; call `goal_list` to see the goals");
    }
}

TEST(GoalStore, MakingAGoalWorkingMovesTheWorkingOneToInProgress) {
    auto store = with(3);
    ASSERT_TRUE(store.update("1", {Status::Working, {}, {}, {}}));
    ASSERT_TRUE(store.update("2", {Status::Working, {}, {}, {}}));
    EXPECT_EQ(store.goal(1).status, Status::InProgress);
    EXPECT_EQ(store.goal(2).status, Status::Working);
    ASSERT_TRUE(store.update("2", {Status::Working, {}, {}, {}}));
    EXPECT_EQ(store.goal(2).status, Status::Working) << "working again stays working";
    ASSERT_TRUE(store.update("3", {Status::InProgress, {}, {}, {}}));
    EXPECT_EQ(store.goal(2).status, Status::Working) << "only working demotes";
    // Goals in progress and the working goal are all in focus, listed in id order.
    EXPECT_EQ(store.focused(), (std::vector<std::string>{"goal 1", "goal 2", "goal 3"}));
}

TEST(GoalStore, UpdatesFollowTheirRules) {
    auto store = with(2);
    // A missing note and a blank one are refused alike.
    EXPECT_EQ(update_error(store, {{"goalId", "1"}, {"status", "blocked"}}),
              "explain the blocker in `note` when a goal becomes blocked");
    EXPECT_EQ(update_error(store, {{"goalId", "1"}, {"status", "blocked"}, {"note", "  \n "}}),
              "explain the blocker in `note` when a goal becomes blocked");
    // The status alone would be valid, but the blank title refuses the whole update, so goal 1
    // stays pending.
    EXPECT_EQ(update_error(store, {{"goalId", "1"}, {"title", " "}, {"status", "completed"}}),
              "title cannot be empty");
    EXPECT_EQ(update_error(store, {{"goalId", "#2"}, {"status", "completed"}}),
              "goal `#2` does not exist; call `goal_list` to see the goals");
    EXPECT_EQ(update_error(store, {{"goalId", "1"}, {"status", "done"}}),
              "invalid goal_update parameters: status: unknown variant `done`, expected one of "
              "`pending`, `in_progress`, `working`, `blocked`, `completed`, `cancelled`");
    // The first 56 characters end just before the quoted variant, so only the kind of error is
    // compared. Status names are case-sensitive.
    EXPECT_EQ(update_error(store, {{"goalId", "1"}, {"status", "Pending"}}).substr(0, 56),
              "invalid goal_update parameters: status: unknown variant ");
    // A numeric id is refused, not converted to text.
    EXPECT_EQ(update_error(store, {{"goalId", 1}}),
              "invalid goal_update parameters: goalId: invalid type: integer `1`, expected a "
              "string");
    // Here `goalId` is missing too, but the unknown field is the error reported.
    EXPECT_EQ(update_error(store, {{"id", "1"}}),
              "invalid goal_update parameters: id: unknown field `id`, expected one of `goalId`, "
              "`status`, `title`, `description`, `note`");
    EXPECT_EQ(update_error(store, nlohmann::json::object()),
              "invalid goal_update parameters: missing field `goalId`");

    ASSERT_TRUE(Update::apply(
        store, {{"goalId", "1"}, {"status", "blocked"}, {"note", "  needs a key  "}}));
    ASSERT_TRUE(Update::apply(store, {{"goalId", "1"}, {"note", "asked for one"}}))
        << "only becoming blocked needs a note";
    // A blank note is accepted but not added: the rendering below still has two notes.
    ASSERT_TRUE(Update::apply(store, {{"goalId", "1"}, {"note", "   "}}));
    ASSERT_TRUE(Update::apply(store, {{"goalId", "2"},
                                      {"status", "completed"},
                                      {"title", "  Renamed  "},
                                      {"description", "  Why \n"}}));
    // Keys come out in alphabetical order, and a goal without notes or a description has no such
    // key.
    EXPECT_EQ(
        store.render_all().dump(),
        R"([{"id":"1","notes":["needs a key","asked for one"],"status":"blocked","title":"goal 1"},)"
        R"({"description":"  Why \n","id":"2","status":"completed","title":"Renamed"}])");

    auto before = store.render_all();
    ASSERT_EQ(Update::apply(store, {{"goalId", "2"}}).value(), 2u);
    EXPECT_EQ(store.render_all(), before) << "only goalId changes nothing";
    ASSERT_TRUE(
        Update::apply(store, {{"goalId", "2"}, {"description", " "}, {"status", "pending"}}));
    EXPECT_EQ(store.render_existing(2).dump(), R"({"id":"2","status":"pending","title":"Renamed"})")
        << "a blank description removes it, and completed may go back to pending";
    ASSERT_TRUE(Update::apply(store, {{"goalId", "2"}, {"status", "cancelled"}}));
    ASSERT_TRUE(Update::apply(store, {{"goalId", "2"}, {"status", "working"}}));
}

TEST(GoalStore, CreationThroughItsArguments) {
    Store store;
    // Every call through this helper must fail, since it also expects the store to be still empty
    // afterwards.
    auto error = [&](const nlohmann::json& arguments) {
        auto ids = Create::apply(store, arguments);
        EXPECT_TRUE(store.goals().empty());
        return ids ? "" : ids.error().render();
    };
    EXPECT_EQ(error({{"goals", nlohmann::json::array()}}), "goals cannot be empty");
    EXPECT_EQ(error(nlohmann::json::object()),
              "invalid goal_create parameters: missing field `goals`");
    // The error gives the path to the bad field, including the index of the goal in the list.
    EXPECT_EQ(error({{"goals", {{{"title", "a"}, {"done", true}}}}}),
              "invalid goal_create parameters: goals[0].done: unknown field `done`, expected "
              "`title` or `description`");
    EXPECT_EQ(error({{"goals", {{{"title", "a"}}, {{"title", " "}}, {{"title", "c"}}}}}),
              "title cannot be empty");
    // The refused creations took no ids, so the first goal stored gets id 1.
    ASSERT_EQ(Create::apply(store, {{"goals", {{{"title", "a"}, {"description", "d"}}}}}).value(),
              std::vector<std::uint64_t>{1});
}

TEST(GoalStore, FocusAndProgress) {
    auto store = with(4);
    // With no goal in progress or working, the focus falls back to the first open goal.
    EXPECT_EQ(store.focused(), std::vector<std::string>{"goal 1"});
    // Progress is the number of completed goals and the number of goals that are not cancelled.
    EXPECT_EQ(store.progress(), (std::pair<std::uint64_t, std::uint64_t>{0, 4}));
    ASSERT_TRUE(store.update("1", {Status::Completed, {}, {}, {}}));
    ASSERT_TRUE(store.update("2", {Status::Cancelled, {}, {}, {}}));
    ASSERT_TRUE(store.update("3", {Status::Blocked, {}, {}, "stuck"}));
    // A blocked goal is still open, so goal 3 comes before the pending goal 4.
    EXPECT_EQ(store.focused(), std::vector<std::string>{"goal 3"}) << "the first open goal";
    // Goal 1 is completed and goal 2 cancelled, which leaves 1 of 3.
    EXPECT_EQ(store.progress(), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
    ASSERT_TRUE(store.update("4", {Status::InProgress, {}, {}, {}}));
    // A goal in progress takes the focus from the blocked goal 3, although that one has the lower
    // id.
    EXPECT_EQ(store.focused(), std::vector<std::string>{"goal 4"});
    ASSERT_TRUE(store.update("3", {Status::Completed, {}, {}, {}}));
    ASSERT_TRUE(store.update("4", {Status::Cancelled, {}, {}, {}}));
    EXPECT_TRUE(store.focused().empty());
    // Goals 1 and 3 are completed, and the cancelled 2 and 4 no longer count: 2 of 2.
    EXPECT_EQ(store.progress(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
    EXPECT_TRUE(Store().focused().empty());
}

// A trial of each kind of operation is taken back whole: the goals, the progress and the
// working goal that the next update moves.
TEST(GoalStore, ARestoredTrialLeavesTheStoreAsItWas) {
    // `updated` is the id handed to `save`, the goal that the trial is about to update. It is
    // empty for a creation, which touches no existing goal.
    const struct {
        std::optional<std::string> updated;
        nlohmann::json update;  // none: a creation
    } trials[] = {
        {std::nullopt, nullptr},
        {"2", {{"goalId", "2"}, {"status", "working"}, {"note", "n"}}},
        {"3", {{"goalId", "3"}, {"status", "working"}}},
        {"3", {{"goalId", "3"}, {"status", "completed"}, {"title", "t"}}},
        {"4", {{"goalId", "4"}, {"status", "pending"}, {"description", "d"}}},
    };
    for (const auto& trial : trials) {
        auto store = with(4);
        // Every trial starts with goal 1 cancelled, 2 pending, 3 working and 4 completed, hence
        // the progress of 1 of 3 below.
        ASSERT_TRUE(store.update("3", {Status::Working, {}, {}, {}}));
        ASSERT_TRUE(store.update("4", {Status::Completed, {}, {}, {}}));
        ASSERT_TRUE(store.update("1", {Status::Cancelled, {}, {}, {}}));
        auto before = store.render_all();
        // The state must be saved before the trial runs. When goal 2 is made working, goal 3 is
        // demoted as well, so restoring has to bring back more than the goal named here.
        auto saved = store.save(trial.updated);
        if (trial.update.is_null())
            ASSERT_TRUE(store.create({{"five", std::nullopt}, {"six", std::nullopt}}));
        else
            ASSERT_TRUE(Update::apply(store, trial.update)) << trial.update;
        store.restore(std::move(saved));
        EXPECT_EQ(store.render_all(), before) << trial.update;
        EXPECT_EQ(store.progress(), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
        // The creation trial took ids 5 and 6, and restoring gives them back.
        EXPECT_EQ(store.last_id(), 4u);
        // The rendering can't show whether the store still knows which goal is the working one.
        // Making goal 2 working does: goal 3 must be the one demoted.
        ASSERT_TRUE(store.update("2", {Status::Working, {}, {}, {}}));
        EXPECT_EQ(store.goal(3).status, Status::InProgress) << trial.update;
    }
}

// `find` answers an unknown id text with an error, but these two take ids that must already be
// known to exist, and end the process otherwise. EXPECT_DEATH runs each statement in a child
// process and matches the message on its stderr.
TEST(GoalStoreDeathTest, AGoalThatDoesNotExistIsABrokenInvariant) {
    auto store = with(1);
    EXPECT_DEATH((void)store.goal(2), "goal IDs refer to existing goals");
    EXPECT_DEATH((void)store.render_existing(0), "goal IDs refer to existing goals");
}

}  // namespace
