/*
 * Checks how layer combines configurations and how the Modes lookups treat case, spaces and
 * missing names. builtin_like supplies a small base of three modes; the tests put layers over it
 * or fill a Modes directly.
 */
#include <gtest/gtest.h>

#include "bin/modes/config.hpp"

namespace {

using core::Color;
using korvel::modes::config::Config;
using korvel::modes::config::layer;
using korvel::modes::config::Mode;
using korvel::modes::config::Modes;

// The positional Mode values are description, color, model, tools and prompt, in that order.
Config builtin_like() {
    Config c;
    c.mode = "Chat";
    c.titles = true;
    c.tools = {{"*", true}};
    c.modes = {
        {"Chat", Mode{"Answers", Color::Blue, std::nullopt, {{{"*", false}}}, "chat prompt"}},
        {"Plan", Mode{"Plans", Color::Yellow, std::nullopt, {{{"*", false}}}, "plan prompt"}},
        {"Work", Mode{"Uses every tool", Color::Green, std::nullopt, {{{"*", true}}}, "work"}},
    };
    return c;
}

TEST(Layer, SameNamedModesMergeAndKeepTheBaseNameAndPlace) {
    Config user;
    // `chat` lands on `Chat` at index 0 and `Review` is appended at index 3, which makes 3 + 1 = 4
    // entries.
    user.modes = {{"chat", Mode{.prompt = "mine"}}, {"Review", Mode{.description = "new"}}};
    Config merged = layer(builtin_like(), user);
    ASSERT_EQ(merged.modes.size(), 4u);
    EXPECT_EQ(merged.modes[0].first, "Chat");
    const Mode& chat = *merged.modes[0].second;
    EXPECT_EQ(chat.prompt, "mine");
    EXPECT_EQ(chat.description, "Answers");
    EXPECT_EQ(chat.color, Color::Blue);
    EXPECT_EQ(chat.tools, (core::store::config::Toggles{{"*", false}}));
    EXPECT_EQ(merged.modes[3].first, "Review");
}

TEST(Layer, NullModesReplaceWholeAndValuesReplaceWhenSet) {
    Config agent;
    agent.modes = {{"Plan", Mode{.tools = core::store::config::Toggles{{"fs_read", true}}}}};
    Config user;
    user.modes = {{"PLAN", std::nullopt}};
    user.titles = false;
    user.tools = {{"fs_write", false}};
    // The agent layer goes in first, so the user's null removes a Plan that already carries the
    // added `fs_read`.
    Config merged = layer(layer(builtin_like(), agent), user);
    // The entry stays in place with no value; resolve is what drops it.
    EXPECT_EQ(merged.modes[1].first, "Plan");
    EXPECT_FALSE(merged.modes[1].second) << "the user's null removes the merged mode";
    EXPECT_EQ(merged.titles, false);
    EXPECT_EQ(merged.mode, "Chat");
    EXPECT_EQ(merged.tools, (core::store::config::Toggles{{"*", true}, {"fs_write", false}}));

    Config revived;
    revived.modes = {{"plan", Mode{.prompt = "back"}}};
    Config again = layer(merged, revived);
    EXPECT_EQ(again.modes[1].first, "Plan");
    EXPECT_EQ(again.modes[1].second->prompt, "back");
    EXPECT_FALSE(again.modes[1].second->description) << "a null base is replaced, not merged";
}

TEST(Modes, LookupCyclesAndStartingModel) {
    Modes modes;
    modes.modes = {{"Chat", Mode{}}, {"Work", Mode{.model = "anthropic/m:v"}}};
    modes.model = "openai/x:y";
    EXPECT_EQ(modes.get("  work ")->first, "Work");
    // The `ö` is not an ASCII letter and is compared byte for byte, so it does not equal `o`.
    EXPECT_EQ(modes.get("Wörk"), nullptr);
    EXPECT_EQ(modes.next(std::nullopt), "Chat");
    EXPECT_EQ(modes.next("chat"), "Work");
    // Index 1 of two wraps: (1 + 1) % 2 = 0.
    EXPECT_EQ(modes.next("WORK"), "Chat");
    EXPECT_EQ(modes.next(" work"), "Chat") << "next does not trim: unmatched gives the first";
    EXPECT_EQ(modes.starting_model(" work "), "anthropic/m:v");
    EXPECT_EQ(modes.starting_model("Chat"), "openai/x:y");
    EXPECT_EQ(modes.starting_model(std::nullopt), "openai/x:y");
    // With no modes there is no first one to return, so the result is empty.
    EXPECT_FALSE(Modes{}.next("x"));
}

}  // namespace
