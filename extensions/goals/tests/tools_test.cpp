/*
 * The tests run the goal tools against a scripted session. Each call is recorded as a call, its
 * arguments and a start; then the tool runs, and its outcome is appended as a result event. Later
 * calls get the same session, so the order of calls in a test decides the ids, statuses and lists
 * that it expects. Most checks compare the JSON output or error message, and the views rendered
 * before and after the task advances. The tests at the end pin the tools' schemas and the order of
 * the extension's items.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "extensions/common/tests/spans.hpp"
#include "extensions/common/view.hpp"
#include "extensions/goals/src/goals.hpp"
#include "extensions/goals/src/kept.hpp"
#include "extensions/goals/src/replay.hpp"
#include "extensions/goals/src/tools/create.hpp"
#include "extensions/goals/src/tools/list.hpp"
#include "extensions/goals/src/tools/update.hpp"
#include "extensions/goals/tests/events.hpp"

namespace {

using namespace goals_test;
using namespace view_test;
using core::Color;
using core::Spans;
namespace view = extension_common::view;

// What one call showed and gave.
struct Called {
    Spans before;  // the view while it runs
    ToolOutcome outcome;
    // Rendered from the same task once it has advanced, so it shows the finished or the failed
    // state.
    Spans after;

    // A placeholder for a missing output makes a comparison fail with a readable text. An output
    // must carry one content item of kind Json, as std::get throws for another kind. dump() writes
    // object keys in sorted order, which is why the expected texts have "description" before "id",
    // whatever order the tool set them in.
    std::string result() const {
        const auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind);
        if (!output) return "<no output>";
        EXPECT_EQ(output->contents.size(), 1u);
        return std::get<core::session::Content::Json>(output->contents.at(0).kind).value.dump();
    }
    // The placeholder doubles as the sign of success: tests compare with "<no failure>" to require
    // that a call went through.
    std::string error() const {
        const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind);
        return failure ? failure->message : "<no failure>";
    }
};

// A conversation whose calls are recorded with the outcomes that the tools gave.
struct Conversation {
    // The three tools stand first, in this order, because a test below fills them by aggregate
    // initialization and leaves `script` and `calls` at their defaults.
    goals::tools::create::Create create;
    goals::tools::update::Update update;
    goals::tools::list::List list;
    Script script;
    // Gives each call of a conversation its own id: "call1", "call2" and so on. It keeps counting
    // when a test replaces the script.
    int calls = 0;

    // The call, its arguments and its start are recorded before invoke(), so the tool finds its
    // own running call in the session. The result is recorded after advance(), so the next call
    // finds this one's outcome.
    Called call(core::extension::tool::Tool& tool, const nlohmann::json& arguments) {
        auto id = "call" + std::to_string(++calls);
        script.add(goals_test::call(id, tool.info().name));
        script.add(goals_test::arguments(id, arguments.dump()));
        script.add(Event::ToolStart{id});
        auto task = tool.invoke(arguments, script.session);
        auto before = task->render();
        auto outcome = task->advance();
        // A single advance() has to give the outcome, which the lines below dereference.
        EXPECT_TRUE(outcome);
        // Recorded before the return statement moves the outcome away.
        script.add(Event::ToolResult{id, *outcome});
        return {std::move(before), std::move(*outcome), task->render()};
    }
    // Starts from an explicit array, so that no titles would give `[]` and not null. The titles
    // {"a", "b"} become {"goals":[{"title":"a"},{"title":"b"}]}.
    Called created(const std::vector<std::string>& titles) {
        nlohmann::json goals = nlohmann::json::array();
        for (const auto& title : titles)
            goals.push_back({{"title", title}});
        return call(create, {{"goals", goals}});
    }
    // The default is an empty object, recorded as `{}`; a default-constructed json value would be
    // null.
    Called listed(const nlohmann::json& arguments = nlohmann::json::object()) {
        return call(list, arguments);
    }
};

// The header expected while a call runs. Tests compare it with `before` span by span, colours
// included, where view::text() would compare the text alone.
Spans header(char32_t icon, std::string text, Spans spans) {
    return view::header(icon, view::CallState::Running, text, std::move(spans));
}

TEST(GoalTools, CreateGivesTheNewGoalsWithTheirIdsAsText) {
    Conversation conversation;
    // The four goals take ids 1 to 4, so the next call has to continue at 5.
    ASSERT_EQ(conversation.created({"one", "two", "three", "four"}).error(), "<no failure>");
    auto called = conversation.call(
        conversation.create, {{"goals",
                               {{{"title", "  Write\ntests "}, {"description", "all of them"}},
                                {{"title", "Ship"}},
                                {{"title", "Tell"}}}}});
    // The stored title loses its outer white space but keeps the line break inside it. The views
    // below show the same title on one line, as "Write tests".
    EXPECT_EQ(
        called.result(),
        R"({"goals":[{"description":"all of them","id":"5","status":"pending","title":"Write\ntests"},)"
        R"({"id":"6","status":"pending","title":"Ship"},{"id":"7","status":"pending","title":"Tell"}]})");
    // The ids are shown before the call has a result: with four goals present, three new ones will
    // be #5 to #7.
    EXPECT_EQ(called.before, header(U'⊕', "Create", {plain(" 3 goals "), dim("#5–#7")}));
    auto after = view::text(called.after);
    // The finished view lists all the goals, not just the new ones, hence the start at #1 and the
    // count 0/7.
    EXPECT_TRUE(after.starts_with("⊕ Create 3 goals #5–#7 · ▱▱▱▱▱ 0/7\n☐ #1 one\n")) << after;
    EXPECT_TRUE(after.ends_with("\n☐ #5 Write tests\n☐ #6 Ship\n☐ #7 Tell")) << after;

    // The innermost braces hold one key and value, the next pair makes them an object, and the
    // pair around that makes an array of one goal. A single goal is shown by its id and title
    // instead of a range, with the tab turned into a space.
    auto one = conversation.call(conversation.create, {{"goals", {{{"title", " A\tgoal "}}}}});
    EXPECT_EQ(one.before,
              header(U'⊕', "Create",
                     {plain(" goal "), colored("☐", Color::Gray), dim(" #8 "), plain("A goal")}));
}

// The failed calls stay recorded in the session, yet they must neither change a goal nor use up an
// id.
TEST(GoalTools, FailedCallsLeaveNoTrace) {
    Conversation conversation;
    auto empty = conversation.call(conversation.create, {{"goals", nlohmann::json::array()}});
    EXPECT_EQ(empty.error(), "goals cannot be empty");
    EXPECT_EQ(empty.before, header(U'⊕', "Create", {plain(" goals")}));
    EXPECT_EQ(empty.after, view::header(U'⊕', view::CallState::Failed, "Create", {plain(" goals")}))
        << "a failure has no details";

    // One blank title fails the whole call, so "a" is not created either: the next call that
    // succeeds starts at id 1.
    EXPECT_EQ(conversation.created({"a", " ", "c"}).error(), "title cannot be empty");
    auto created = conversation.created({"a", "b"});
    EXPECT_EQ(created.before, header(U'⊕', "Create", {plain(" 2 goals "), dim("#1–#2")}));
    EXPECT_EQ(
        created.result(),
        R"({"goals":[{"id":"1","status":"pending","title":"a"},{"id":"2","status":"pending","title":"b"}]})");

    // The goal exists and the status is valid; the call fails for want of a note.
    auto blocked = conversation.call(conversation.update, {{"goalId", "2"}, {"status", "blocked"}});
    EXPECT_EQ(blocked.error(), "explain the blocker in `note` when a goal becomes blocked");
    EXPECT_EQ(view::text(blocked.before), " Mark goal 2 blocked · ☐ pending → ! blocked")
        << "the change it would make";
    // The failed view keeps the title but drops the transition, as the goal is still pending.
    EXPECT_EQ(view::text(blocked.after), "⊙ Mark goal 2 blocked");

    // Views write ids with a `#`, but as an argument "#2" names no goal, although goal 2 exists.
    // With no goal found, the running view has no transition to show.
    auto missing =
        conversation.call(conversation.update, {{"goalId", "#2"}, {"status", "working"}});
    EXPECT_EQ(missing.error(), "goal `#2` does not exist; call `goal_list` to see the goals");
    EXPECT_EQ(view::text(missing.before), " Work on goal #2");
    // "done" is not one of the statuses, so the arguments as a whole do not parse and the view
    // falls back to a title without the id. The first 57 characters end at the backquote that
    // opens the variant's name.
    auto unread = conversation.call(conversation.update, {{"goalId", "1"}, {"status", "done"}});
    EXPECT_EQ(unread.error().substr(0, 57),
              "invalid goal_update parameters: status: unknown variant `");
    EXPECT_EQ(view::text(unread.before), " Update a goal");

    // After three failed updates the list equals the result of the creation, with both goals still
    // pending.
    EXPECT_EQ(
        conversation.listed().result(),
        R"({"goals":[{"id":"1","status":"pending","title":"a"},{"id":"2","status":"pending","title":"b"}]})");
}

TEST(GoalTools, WorkingOnAGoalMovesTheWorkingOneToInProgress) {
    Conversation conversation;
    conversation.created({"first", "second"});
    conversation.call(conversation.update, {{"goalId", "1"}, {"status", "working"}});
    // The id " +02" is read as 2: outer white space, a plus sign and a leading zero are accepted.
    // The view shows it as typed but trimmed, "+02", while the result has the plain id "2".
    auto second =
        conversation.call(conversation.update, {{"goalId", " +02"}, {"status", "working"}});
    EXPECT_EQ(second.result(), R"({"goal":{"id":"2","status":"working","title":"second"}})");
    // The mark of a working goal is cyan and bold but the word after it just cyan, so the mark
    // needs a style of its own.
    core::Style working;
    working.color = Color::Cyan;
    working.bold = true;
    EXPECT_EQ(second.before,
              header(U'⊙', "Work",
                     {plain(" on goal +02"), dim(" · "), colored("☐", Color::Gray),
                      colored(" pending", Color::Gray), plain(" → "),
                      core::Span::text("◑", working), colored(" working", Color::Cyan)}));
    EXPECT_EQ(view::text(second.after),
              "⊙ Work on goal +02 · ☐ pending → ◑ working\n◐ #1 first\n◑ #2 second");
    // Goal 1 was working until the call on goal 2, which alone moved it to in_progress; no call
    // asked for that status.
    EXPECT_EQ(conversation.listed({{"goalId", "1"}}).result(),
              R"({"goal":{"id":"1","status":"in_progress","title":"first"}})");

    // The note is trimmed and joins the goal's `notes` array, a key that is absent while a goal
    // has no notes.
    auto done = conversation.call(
        conversation.update, {{"goalId", "2"}, {"status", "completed"}, {"note", " shipped "}});
    EXPECT_EQ(view::text(done.before), " Mark goal 2 completed · ◑ working → ☑ completed");
    EXPECT_EQ(done.result(),
              R"({"goal":{"id":"2","notes":["shipped"],"status":"completed","title":"second"}})");
    // Without a status in the arguments, the goal stays completed, and the finished header shows
    // that status in place of a transition.
    auto renamed = conversation.call(conversation.update, {{"goalId", "2"}, {"title", "Second"}});
    EXPECT_EQ(view::text(renamed.before), " Update goal 2") << "no status asked, no transition";
    EXPECT_EQ(view::text(renamed.after), "⊙ Update goal 2 · ☑ completed\n◐ #1 first\n☑ #2 Second");
}

TEST(GoalTools, DescriptionsAreSetAndRemoved) {
    Conversation conversation;
    conversation.call(conversation.create, {{"goals", {{{"title", "a"}, {"description", "why"}}}}});
    EXPECT_EQ(conversation.listed({{"goalId", "1"}}).result(),
              R"({"goal":{"description":"why","id":"1","status":"pending","title":"a"}})");
    // A description of nothing but white space removes the stored one: its key leaves the result
    // instead of holding an empty text.
    auto removed = conversation.call(conversation.update, {{"goalId", "1"}, {"description", "  "}});
    EXPECT_EQ(removed.result(), R"({"goal":{"id":"1","status":"pending","title":"a"}})");
}

TEST(GoalTools, ListShowsEveryGoalOrOne) {
    Conversation conversation;
    // Having no goals is not a failure: the result is an empty array, and the view says so in
    // words.
    auto none = conversation.listed();
    EXPECT_EQ(none.result(), R"({"goals":[]})");
    EXPECT_EQ(view::text(none.after), "◎ List goals\nNo goals yet.");
    conversation.created({"a", "b"});

    // `goalId` narrows the result to one goal, but the finished view still lists both and counts
    // progress over both.
    auto one = conversation.listed({{"goalId", "2"}});
    EXPECT_EQ(view::text(one.before), " Show goal 2");
    EXPECT_EQ(one.result(), R"({"goal":{"id":"2","status":"pending","title":"b"}})");
    EXPECT_EQ(view::text(one.after), "◎ Show goal 2 · ▱▱▱▱▱ 0/2\n☐ #1 a\n☐ #2 b");

    // Goal 2 exists, but the id must be a string, so the number is refused. As the arguments do
    // not parse, the title falls back to the one for the whole list.
    auto number = conversation.listed({{"goalId", 2}});
    EXPECT_EQ(view::text(number.before), " List goals");
    EXPECT_EQ(number.error(),
              "invalid goal_list parameters: goalId: invalid type: integer `2`, expected a string");
    EXPECT_EQ(conversation.listed({{"goalId", "3"}}).error(),
              "goal `3` does not exist; call `goal_list` to see the goals");
    // An unknown field is an error rather than ignored, in line with "additionalProperties":false
    // in the tool's schema.
    EXPECT_EQ(conversation.listed({{"all", true}}).error(),
              "invalid goal_list parameters: all: unknown field `all`, expected `goalId`");
}

// The tools of one tool set share the goals they keep up: at every call they agree with a
// replay of the whole session, whatever came since the last call.
TEST(GoalTools, SharedToolsAgreeWithTheReplayAsTheSessionChanges) {
    // All three tools get the same object, so what one of them has read of the session is there
    // when another is called.
    auto kept = std::make_shared<goals::kept::Kept>();
    Conversation conversation{goals::tools::create::Create(kept),
                              goals::tools::update::Update(kept), goals::tools::list::List(kept)};
    // The replay builds the goals anew from the recorded events, and is taken before listed() adds
    // its own call to the script. The listing changes no goal, so both sides must give the same
    // text.
    auto agrees = [&] {
        auto replayed = goals::replay::store(conversation.script.session).render_all();
        EXPECT_EQ(conversation.listed().result(), nlohmann::json({{"goals", replayed}}).dump());
    };
    ASSERT_EQ(conversation.created({"a", "b", "c"}).error(), "<no failure>");
    // Marks the point just after the creation, to which the rollback below returns.
    auto before_updates = conversation.script.size();
    // The note shows how often an update was applied: applying it twice would leave "on it" in the
    // goal's notes twice.
    auto working = [&](const std::string& id) {
        return conversation.call(conversation.update,
                                 {{"goalId", id}, {"status", "working"}, {"note", "on it"}});
    };
    EXPECT_EQ(working("2").error(), "<no failure>");
    EXPECT_EQ(working("3").result(),
              R"({"goal":{"id":"3","notes":["on it"],"status":"working","title":"c"}})");
    agrees();
    EXPECT_EQ(conversation.listed({{"goalId", "2"}}).result(),
              R"({"goal":{"id":"2","notes":["on it"],"status":"in_progress","title":"b"}})")
        << "what a call changes is applied once, from its recorded output";
    EXPECT_EQ(working("9").error(), "goal `9` does not exist; call `goal_list` to see the goals");
    agrees();

    // The rollback is one more event, and the script is not cut. It undoes the updates but not the
    // creation before them, so a, b and c remain and the next goal gets id 4.
    conversation.script.add(Event::Rollback{before_updates});
    agrees();
    EXPECT_EQ(conversation.created({"d"}).result(),
              R"({"goals":[{"id":"4","status":"pending","title":"d"}]})");
    agrees();

    // Another session: its own goals, read from its start.
    conversation.script = Script{};
    // The same tools now meet a session with another id. The four goals they knew must not show up
    // in it, and ids start at 1 again.
    conversation.script.session.id = "another";
    EXPECT_EQ(conversation.listed().result(), R"({"goals":[]})");
    EXPECT_EQ(conversation.created({"e"}).result(),
              R"({"goals":[{"id":"1","status":"pending","title":"e"}]})");
    agrees();
}

TEST(GoalTools, InfoOfTheTools) {
    goals::tools::create::Create create;
    goals::tools::update::Update update;
    goals::tools::list::List list;
    auto created = create.info();
    EXPECT_EQ(created.name, "goal_create");
    // Just the length is pinned, in bytes, so a reworded description of another length fails here
    // and needs a new number.
    EXPECT_EQ(created.description.size(), 82u);
    EXPECT_EQ(
        created.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"goals":{"description":"Goals to create, in order.",)"
        R"("items":{"additionalProperties":false,"properties":{"description":{"description":"Details, such as )"
        R"(acceptance criteria.","type":"string"},"title":{"description":"Short, actionable statement of the )"
        R"(goal.","type":"string"}},"required":["title"],"type":"object"},"minItems":1,"type":"array"}},)"
        R"("required":["goals"],"type":"object"})");
    auto updated = update.info();
    EXPECT_EQ(updated.name, "goal_update");
    EXPECT_EQ(updated.description.size(), 244u);
    EXPECT_EQ(updated.parameters["properties"]["status"].dump(),
              R"({"description":"New status.","enum":["pending","in_progress","working","blocked",)"
              R"("completed","cancelled"],"type":"string"})");
    // `goalId` alone is required; the tests above update a goal with nothing but a title or a
    // description besides.
    EXPECT_EQ(updated.parameters["required"], nlohmann::json::array({"goalId"}));
    auto listed = list.info();
    EXPECT_EQ(listed.name, "goal_list");
    EXPECT_EQ(listed.description.size(), 61u);
    EXPECT_EQ(
        listed.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"goalId":{"description":"Goal to show; )"
        R"(omit to list every goal.","type":"string"}},"type":"object"})");
    for (const auto& info : {created, updated, listed})
        EXPECT_FALSE(info.strict);
}

TEST(GoalsExtension, ItemsComeInTheirOrder) {
    auto extension = goals::Goals::extension();
    EXPECT_EQ(extension.name, "goals");
    EXPECT_EQ(extension.description, "A unified system of goals and todos.");
    // The lines below index items 0 to 5, so the test stops here if the count differs.
    ASSERT_EQ(extension.items.size(), 6u);
    using core::extension::ExtensionType;
    const auto& text = std::get<ExtensionType::Instructions>(extension.items[0].kind).text;
    EXPECT_EQ(text.size(), 973u);
    // The first line break is also the start of the first blank line, so the first paragraph has
    // no break inside it.
    EXPECT_EQ(text.find("\n"), text.find("\n\n")) << "two paragraphs";
    EXPECT_FALSE(text.ends_with("\n"));
    std::vector<std::string> tools;
    // std::get throws unless each of these three items holds a tool, so their kind is checked
    // along with their names.
    for (std::size_t i = 1; i <= 3; ++i)
        tools.push_back(
            std::get<std::shared_ptr<core::extension::tool::Tool>>(extension.items[i].kind)
                ->info()
                .name);
    EXPECT_EQ(tools, (std::vector<std::string>{"goal_create", "goal_update", "goal_list"}));
    EXPECT_EQ(std::get<std::shared_ptr<core::extension::command::Command>>(extension.items[4].kind)
                  ->info()
                  .name,
              "goals");
    EXPECT_EQ(std::get<std::shared_ptr<core::extension::widget::Widget>>(extension.items[5].kind)
                  ->info()
                  .name,
              "goals.progress");
}

}  // namespace
