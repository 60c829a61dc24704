/*
 * Checks how system texts are put together: `join` drops blank parts and puts a rule between the
 * others, `resolve` gives the extensions' instructions in the same joined form, and `compose` puts
 * a base before the latest system text of a session. The session cases build their history from
 * recorded prompt events, so they also rest on what `record` keeps.
 */
#include <gtest/gtest.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/system.hpp"

namespace {

using namespace korvel::agent;
using core::session::Event;
using Text = std::optional<std::string>;

TEST(SystemJoin, LeavesOutBlankPartsAndSeparatesTheRest) {
    struct Case {
        std::vector<Text> parts;
        Text joined;
    };
    std::vector<Case> cases{
        {{}, std::nullopt},
        {{std::nullopt, "", "   ", "\n\t"}, std::nullopt},
        {{"A", std::nullopt, "   "}, "A"},
        {{"A", "B"},
         "A\n\n---\n\n"
         "B"},
        {{" A ", "\u3000", "B\n", "C"}, " A \n\n---\n\nB\n\n\n---\n\nC"},  // parts are not trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(system::join(c.parts), c.joined);
}

TEST(SystemResolve, TakesInstructionsInExtensionOrder) {
    using core::extension::ExtensionType;
    std::vector<core::extension::Extension> extensions{
        {"a", "", {ExtensionType::Instructions{"one"}, ExtensionType::Instructions{" "}}},
        {"b", "", {}},
        {"c", "", {ExtensionType::Instructions{"two"}, ExtensionType::Instructions{"three"}}},
    };
    EXPECT_EQ(system::resolve(extensions), Text("one\n\n---\n\ntwo\n\n---\n\nthree"));
    EXPECT_EQ(system::resolve({}), std::nullopt);
}

// Records one prompt per entry, in order. A nullopt entry is a prompt without a system text, and
// an empty list gives a session without events.
core::session::Session with_prompts(std::vector<Text> systems) {
    core::session::Session session;
    for (auto& system : systems)
        record(session, prompt("p", {"m", "v"}, system, "hi", {}));
    return session;
}

TEST(SystemCompose, UsesTheLastPromptThatCarriesASystemPrompt) {
    EXPECT_EQ(system::compose("base", with_prompts({"old", "new", std::nullopt})),
              Text("base\n\n---\n\nnew"));
    EXPECT_EQ(system::compose(std::nullopt, with_prompts({"only"})), Text("only"));
    EXPECT_EQ(system::compose(std::nullopt, with_prompts({})), std::nullopt);
}

// The blank text still counts as the last one: it hides "earlier" instead of falling back to it,
// and then drops out as a blank part.
TEST(SystemCompose, ABlankLastSystemPromptLeavesOnlyTheBase) {
    EXPECT_EQ(system::compose("base", with_prompts({"earlier", "  "})), Text("base"));
}

TEST(SystemCompose, LooksOnlyAtTheEffectiveConversation) {
    auto session = with_prompts({"kept", "undone"});
    // Rolling back one turn takes "undone" out of the effective conversation, so the search has to
    // reach "kept".
    record(session, Event::Rollback{1});
    EXPECT_EQ(system::compose(std::nullopt, session), Text("kept"));
}

}  // namespace
