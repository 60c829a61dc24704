#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/interactive/messages.hpp"
#include "bin/interactive/tests/conversation.hpp"
#include "bin/interactive/worker/selection.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "bin/modes/resolve.hpp"

namespace {

using core::session::Event;
using korvel::interactive::messages::Message;
using korvel::interactive::worker::Conversation;
using korvel::interactive::worker::Worker;

Event prompt(std::string text) {
    return Event::Prompt{"anthropic", {"m", "v"}, std::nullopt, std::move(text), {}};
}

void add(Conversation& c, Event event) {
    c.session.events.emplace_back(std::chrono::system_clock::now(), std::move(event));
}

std::vector<Message> published(Conversation& c) {
    c.select();
    return *c.links.snapshot->shared.messages;
}

TEST(Publication, MessagesComeFromTheConversationInEffect) {
    interactive_test::folders();
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Message> messages;
    };
    const std::vector<Case> cases = {
        {"pieces of one answer join without a separator",
         {prompt("hi"), agent_test::text("Hel"), agent_test::text("lo"), agent_test::done()},
         {{"hi", false}, {"Hello", true}}},
        {"thinking and tool calls alone give no answer",
         {prompt("hi"), agent_test::thinking("hmm"), agent_test::call("c1", "t"),
          agent_test::done()},
         {{"hi", false}}},
        {"a tool run splits an answer in two",
         {prompt("hi"), agent_test::text("before"), agent_test::call("c1", "t"),
          Event::ToolStart{"c1"}, agent_test::text("after")},
         {{"hi", false}, {"before", true}, {"after", true}}},
        {"white space is no answer, an empty prompt is a prompt",
         {prompt(""), agent_test::text(" \n\t"), agent_test::done()},
         {{"", false}}},
        {"an answer keeps the spaces around it",
         {prompt("x"), agent_test::text("  y  ")},
         {{"x", false}, {"  y  ", true}}},
        {"a rollback removes what it undoes",
         {prompt("first"), agent_test::text("one"), prompt("second"), agent_test::text("two"),
          Event::Rollback{2}},
         {{"first", false}, {"one", true}}},
        {"task events are not the conversation's",
         {prompt("x"), Event::Task{"t1", agent_test::text("inner")}},
         {{"x", false}}},
    };
    for (const auto& c : cases) {
        auto conversation = interactive_test::conversation(interactive_test::links());
        for (const auto& event : c.events)
            add(conversation, event);
        EXPECT_EQ(published(conversation), c.messages) << c.name;
    }
}

TEST(Publication, TheModeLineFollowsTheSettingsUnlessASelectionIsPending) {
    interactive_test::folders();
    auto links = interactive_test::links();
    auto c = interactive_test::conversation(links);
    c.select();
    EXPECT_EQ(links.snapshot->shared.mode, "Custom");
    EXPECT_EQ(links.snapshot->shared.mode_name, std::nullopt);

    ASSERT_TRUE(c.settings.apply(korvel::modes::config::shared(), "Chat", {}));
    c.select();
    EXPECT_EQ(links.snapshot->shared.mode, "Chat");
    EXPECT_EQ(links.snapshot->shared.mode_name, "Chat");

    Worker worker(core::channel<korvel::interactive::worker::Job>().first, links.snapshot);
    worker.select_mode("Work", std::nullopt);
    c.select();
    EXPECT_EQ(worker.mode(), (std::pair<std::string, std::optional<std::string>>{"Work", "Work"}));
    ASSERT_TRUE(worker.selected());
    EXPECT_EQ(worker.selected()->second.name, "m");
}

TEST(Publication, ToggleTargetsOfferWhatCanStillBeSwitched) {
    interactive_test::folders();
    auto links = interactive_test::links();
    Worker worker(core::channel<korvel::interactive::worker::Job>().first, links.snapshot);
    EXPECT_TRUE(worker.toggle_targets(true).empty());
    EXPECT_TRUE(worker.toggle_targets(false).empty());
    {
        std::lock_guard lock(links.snapshot->mutex);
        links.snapshot->shared.groups = {{"extension:fs", 3, 5}, {"mcp:docs", 0, 2}};
        links.snapshot->shared.tools = {{"fs_read", true}, {"docs_find", false}};
    }
    auto texts = [](const std::vector<core::extension::command::Completion>& completions) {
        std::vector<std::string> out;
        for (const auto& c : completions)
            out.push_back(c.value + "|" + c.description);
        return out;
    };
    EXPECT_EQ(texts(worker.toggle_targets(false)),
              (std::vector<std::string>{"extension:fs|3/5 tools on", "mcp:docs|0/2 tools on",
                                        "docs_find|"}));
    EXPECT_EQ(texts(worker.toggle_targets(true)),
              (std::vector<std::string>{"extension:fs|3/5 tools on", "fs_read|"}));
    EXPECT_TRUE(worker.complete("anything", "").empty());
}

TEST(Publication, AnswersAreAddedOnlyWhenNotBlank) {
    struct Case {
        std::optional<std::string> text;
        std::size_t size;
    };
    for (const auto& c :
         {Case{std::nullopt, 0}, Case{"", 0}, Case{" \u3000\n", 0}, Case{" a ", 1}}) {
        korvel::interactive::messages::Messages list;
        korvel::interactive::messages::end(list, c.text);
        EXPECT_EQ(list.size(), c.size) << c.text.value_or("(none)");
        if (c.size) {
            EXPECT_EQ(list[0].text, " a ");
        }
    }
}

TEST(Selection, TheSameModelIsTheSameNameAndVariant) {
    core::provider::ModelInfo a{"m", "v", 100, 10, true, true};
    core::provider::ModelInfo b{"m", "v", std::nullopt, std::nullopt, false, false};
    EXPECT_TRUE(korvel::interactive::worker::model::same(a, b));
    b.variant = "w";
    EXPECT_FALSE(korvel::interactive::worker::model::same(a, b));
}

TEST(Selection, ConnectingTheSameAccountKeepsTheProvider) {
    interactive_test::folders();
    auto provider =
        std::make_shared<agent_test::ScriptedProvider>(std::vector<std::vector<Event>>{});
    auto c = interactive_test::conversation(interactive_test::links(), provider);
    ASSERT_TRUE(c.connect(interactive_test::anthropic()));
    EXPECT_EQ(c.provider, provider);
    // Another account of the provider is another login: refused, the provider kept.
    korvel::provider::account::Account named(**korvel::provider::find("anthropic"), "work");
    auto refused = c.connect(named);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().render().find("not logged in"), std::string::npos)
        << refused.error().render();
    EXPECT_EQ(c.provider, provider);
}

}  // namespace
