/*
 * Checks what a conversation publishes to its snapshot, what a worker reads back from that
 * snapshot, and how a change of account or model alters the conversation. The conversation tests
 * set events or fields directly, call one method such as `select`, `describe`, `connect` or
 * `change_model`, and compare the outcome. Tests that build a conversation or a worker call
 * `folders()` before anything else. Model details come from a catalogue built in memory, except in
 * the last test, which sends real requests to a fake HTTP server.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/interactive/catalog.hpp"
#include "bin/interactive/messages.hpp"
#include "bin/interactive/tests/conversation.hpp"
#include "bin/interactive/worker/selection.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/store/shared.hpp"
#include "platform/env.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using core::session::Event;
using korvel::interactive::messages::Message;
using korvel::interactive::worker::Conversation;
using korvel::interactive::worker::Worker;

// Uses the same provider, model and variant as the shared test conversation, so a case differs
// only in its text.
Event prompt(std::string text) {
    return Event::Prompt{"anthropic", {"m", "v"}, std::nullopt, std::move(text), {}};
}

// Appends to the session's events in memory and publishes nothing; the snapshot is read only after
// `select`.
void add(Conversation& c, Event event) {
    c.session.events.emplace_back(std::chrono::system_clock::now(), std::move(event));
}

// Returns a copy of the list, so the result does not depend on the conversation living on.
std::vector<Message> published(Conversation& c) {
    c.select();
    return *c.links.snapshot->shared.messages;
}

// Each case gives a run of events and the messages expected from them. Neighbouring text pieces
// merge, a started tool run closes the answer before it, and a blank answer is dropped while an
// empty prompt stays.
TEST(Publication, MessagesComeFromTheConversationInEffect) {
    interactive_test::folders();
    struct Case {
        const char* name;
        std::vector<Event> events;
        // The flag in a message is false for a prompt and true for an answer.
        std::vector<Message> messages;
    };
    // In the rollback case four events come before `Rollback{2}`: the first prompt and its answer
    // stay, the second prompt and its answer go.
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
        // A new conversation with new links for every case keeps the events of one case out of the
        // next.
        auto conversation = interactive_test::conversation(interactive_test::links());
        for (const auto& event : c.events)
            add(conversation, event);
        EXPECT_EQ(published(conversation), c.messages) << c.name;
    }
}

// Walks through three states on one snapshot: no mode applied, a mode applied to the settings, and
// a mode picked through the worker.
TEST(Publication, TheModeLineFollowsTheSettingsUnlessASelectionIsPending) {
    interactive_test::folders();
    auto links = interactive_test::links();
    auto c = interactive_test::conversation(links);
    c.select();
    // With no mode applied the line still has a text to show, but the name is empty; the two
    // fields differ only in this state.
    EXPECT_EQ(links.snapshot->shared.mode, "Custom");
    EXPECT_EQ(links.snapshot->shared.mode_name, std::nullopt);

    ASSERT_TRUE(c.settings.apply(korvel::modes::config::shared(), "Chat", {}));
    c.select();
    EXPECT_EQ(links.snapshot->shared.mode, "Chat");
    EXPECT_EQ(links.snapshot->shared.mode_name, "Chat");

    // The other end of the channel is dropped at once, so nobody carries out the worker's jobs and
    // the selection stays pending.
    Worker worker(core::channel<korvel::interactive::worker::Job>().first, links.snapshot);
    worker.select_mode("Work", std::nullopt);
    // Publishes again while the settings still say "Chat"; the worker must go on answering "Work"
    // in spite of it.
    c.select();
    EXPECT_EQ(worker.mode(), (std::pair<std::string, std::optional<std::string>>{"Work", "Work"}));
    ASSERT_TRUE(worker.selected());
    // The mode was picked without a model, so the model reported is still the conversation's own,
    // "m".
    EXPECT_EQ(worker.selected()->second.name, "m");
}

// With `true` the worker offers what is at least partly on, with `false` what is at least partly
// off. A group at 3 of 5 is therefore in both lists, while one at 0 of 2 is only in the second.
TEST(Publication, ToggleTargetsOfferWhatCanStillBeSwitched) {
    interactive_test::folders();
    auto links = interactive_test::links();
    Worker worker(core::channel<korvel::interactive::worker::Job>().first, links.snapshot);
    EXPECT_TRUE(worker.toggle_targets(true).empty());
    EXPECT_TRUE(worker.toggle_targets(false).empty());
    {
        // The inner block releases the mutex before the worker reads the same snapshot below.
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
    // U+3000 is the ideographic space, so blankness is not limited to ASCII. Text that is accepted
    // keeps its outer spaces: " a " is stored as it came.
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
    // The two records differ in both limits and both flags, yet count as the same model until the
    // variant changes.
    core::provider::ModelInfo a{"m", "v", 100, 10, true, true};
    core::provider::ModelInfo b{"m", "v", std::nullopt, std::nullopt, false, false};
    EXPECT_TRUE(korvel::interactive::worker::model::same(a, b));
    b.variant = "w";
    EXPECT_FALSE(korvel::interactive::worker::model::same(a, b));
}

TEST(Selection, ConnectingTheSameAccountKeepsTheProvider) {
    interactive_test::folders();
    // The script is empty because only the identity of the object matters: the comparisons below
    // are between shared pointers.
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

namespace {

using korvel::interactive::catalog::Catalog;
using korvel::interactive::catalog::Source;

// `fast_mode` says whether the model offers fast mode; whether it is switched on is the separate
// field `fast`, which stays untouched here.
core::provider::ModelInfo model(std::string variant, bool fast_mode,
                                std::optional<std::uint64_t> window = std::nullopt) {
    core::provider::ModelInfo info{"m", std::move(variant)};
    info.context_window = window;
    info.fast_mode = fast_mode;
    return info;
}

// A catalogue that lists the default Anthropic account's models at once.
Catalog listing(std::vector<core::provider::ModelInfo> models) {
    Catalog catalog;
    // The source is a function that yields accounts, each with its own function that yields
    // models. Both capture the list by value, since the catalogue is returned and may call them
    // after this function has ended.
    catalog.start(Source{[models] {
        return std::vector<korvel::interactive::catalog::Account>{
            {"anthropic",
             [models] { return core::Result<std::vector<core::provider::ModelInfo>>(models); }}};
    }});
    return catalog;
}

TEST(Selection, TheCatalogueCompletesTheModelOncePerSelection) {
    interactive_test::folders();
    struct Case {
        const char* name;
        core::provider::ModelInfo current;
        std::vector<core::provider::ModelInfo> listed;
        core::provider::ModelInfo described;
    };
    auto fast = [](core::provider::ModelInfo info) {
        info.fast = true;
        return info;
    };
    // A match needs name and variant: "m" with "w" does not describe "m" with "v", so the window
    // of 3 stays. On a match the listing's record replaces the current one, and `fast` survives
    // only if the listed model offers it.
    const std::vector<Case> cases = {
        {"the listing's details",
         model("v", false),
         {model("v", false, 1000)},
         model("v", false, 1000)},
        {"fast mode stays on where offered",
         fast(model("v", true)),
         {model("v", true, 7)},
         fast(model("v", true, 7))},
        {"and goes off where not",
         fast(model("v", true)),
         {model("v", false, 7)},
         model("v", false, 7)},
        {"an unknown model keeps its record",
         fast(model("v", true, 3)),
         {model("w", false, 9)},
         fast(model("v", true, 3))},
    };
    for (const auto& c : cases) {
        auto conversation = interactive_test::conversation(interactive_test::links());
        conversation.catalog = listing(c.listed);
        conversation.model = c.current;
        // The shared conversation starts out as described, so the flag must be cleared for
        // `describe` to ask the catalogue.
        conversation.described = false;
        conversation.describe();
        EXPECT_EQ(conversation.model, c.described) << c.name;
        EXPECT_TRUE(conversation.described) << c.name;
        // Puts the old record back but leaves `described` set; a second lookup would show up as a
        // changed model.
        conversation.model = c.current;
        conversation.describe();  // not asked again until the selection changes
        EXPECT_EQ(conversation.model, c.current) << c.name;
    }
}

}  // namespace

namespace {

TEST(Selection, ChangingTheModelListsTheAccountsModels) {
    interactive_test::folders();
    fake::AnthropicApi api;
    // Must come before the first listing request, so that it goes to the fake server.
    platform::env::set("ANTHROPIC_BASE_URL", api.base());
    {
        // The credential is saved for the unnamed account, the one `anthropic()` returns, and
        // before any model is asked for.
        auto store = korvel::store::shared();
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->save_credential("anthropic", std::nullopt, "api-key",
                                              core::provider::Credential::ApiToken{"sk-test"}));
    }
    auto account = interactive_test::anthropic();
    account.forget_login();
    const std::string listing =
        R"({"data":[{"id":"claude-test","max_input_tokens":200000}],"has_more":false})";

    auto c = interactive_test::conversation(interactive_test::links());
    // Switched on so that the check in the loop can see it go off.
    c.model.fast = true;
    api.on_listing({200, listing});
    // The name is in the listing but the variant "max" is not, so the change is refused and the
    // conversation keeps "m".
    auto missing = c.change_model(account, {"claude-test", "max"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(),
              "`anthropic` has no model `claude-test:max`. Type `/model` to list the available "
              "models.");
    EXPECT_EQ(c.model.name, "m");

    // Cleared so that the first round shows `change_model` setting it by itself.
    c.described = false;
    for (int round = 0; round < 2; ++round) {  // the model in use is listed again too
        api.on_listing({200, listing});
        auto changed = c.change_model(account, {"claude-test", "default"});
        ASSERT_TRUE(changed) << changed.error().render();
        EXPECT_EQ(*changed, "anthropic/claude-test:default");
        EXPECT_EQ(c.model.context_window, 200000u);
        EXPECT_FALSE(c.model.fast);  // the listed model offers no fast mode
        EXPECT_TRUE(c.described);
    }
    // One request for the refused change and one for each of the two rounds: no listing is reused.
    EXPECT_EQ(api.received("/v1/models").size(), 3u);
}

}  // namespace
