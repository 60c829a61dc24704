/*
 * Pins how `Settings` derives its tools, prompt and mode from a `Modes` value and a list of tool
 * names. Most tests start from one small set of modes, then switch modes, turn single tools on or
 * off, or change the tool list. The name shown is found by matching the current tools, prompt and
 * model against the modes, so it can change without a switch.
 */
#include <gtest/gtest.h>

#include "bin/modes/settings.hpp"

namespace {

using korvel::modes::config::Mode;
using korvel::modes::config::Modes;
using korvel::modes::config::Toggles;
using korvel::modes::settings::Names;
using korvel::modes::settings::Settings;
using Set = std::set<std::string>;

// `Loose` stands last so that a test can drop it with `pop_back`. While it is present it matches
// any settings, and `Custom` cannot appear.
Modes builtin_like() {
    Modes m;
    m.tools = {{"*", true}};
    m.mode = "Chat";
    m.modes = {
        {"Chat", Mode{.tools = Toggles{{"*", false}, {"exec_js", true}, {"skill", true}},
                      .prompt = "chat prompt"}},
        {"Plan", Mode{.tools = Toggles{{"*", false}, {"fs_read", true}}, .prompt = "plan"}},
        {"Work", Mode{.tools = Toggles{{"*", true}}, .prompt = "work prompt"}},
        {"Loose", Mode{.description = "neither tools nor prompt"}},
    };
    return m;
}

const Names names = {"exec_js", "fs_read", "fs_write", "skill"};

// `initial` has the starting mode applied, `base` only the configuration. Chat turns `*` off and
// two names on, which gives two tools; the base gets all four through the configuration's `*`.
TEST(Settings, InitialAppliesTheStartingMode) {
    auto s = Settings::initial(builtin_like(), names);
    EXPECT_EQ(s.tools, (Set{"exec_js", "skill"}));
    EXPECT_EQ(s.prompt, "chat prompt");
    EXPECT_EQ(s.mode, "Chat");
    auto base = Settings::base(builtin_like(), names);
    EXPECT_EQ(base.tools, (Set{"exec_js", "fs_read", "fs_write", "skill"}));
    EXPECT_EQ(base.prompt, "");
    EXPECT_FALSE(base.mode);
}

TEST(Settings, SwitchingTogglingAndNaming) {
    auto modes = builtin_like();
    auto s = Settings::initial(modes, names);
    ASSERT_TRUE(s.apply(modes, " work ", names));
    EXPECT_EQ(s.tools.size(), 4u);
    EXPECT_EQ(s.prompt, "work prompt");
    EXPECT_EQ(s.name(modes, names, ""), "Work");

    // The result counts the tools that really changed.
    EXPECT_EQ(s.turn({"fs_write"}, false), 1u);
    EXPECT_EQ(s.name(modes, names, ""), "Loose") << "a mode that sets nothing matches anything";
    // Without `Loose`, no mode fits the Work prompt with `fs_write` off.
    modes.modes.pop_back();
    EXPECT_EQ(s.name(modes, names, ""), "Custom");
    EXPECT_EQ(s.unavailable(names), (Set{"fs_write"}));
    // `fs_read` was already on, so only one of the two counts. With all four tools back, the
    // settings match Work again without a call to `apply`.
    EXPECT_EQ(s.turn({"fs_write", "fs_read"}, true), 1u);
    EXPECT_EQ(s.name(modes, names, ""), "Work");

    // An unknown mode must leave the settings untouched; the copy is there to compare with.
    auto before = s;
    EXPECT_FALSE(s.apply(modes, "nope", names));
    EXPECT_EQ(s.tools, before.tools);
    EXPECT_EQ(s.mode, before.mode);
}

// The configuration's prompt comes first, then a separator, then the mode's. A blank one counts as
// none, so no separator is left at the front.
TEST(Settings, PresetPromptJoinsTheConfigurationsPrompt) {
    auto modes = builtin_like();
    modes.prompt = "base";
    auto s = Settings::initial(modes, names);
    EXPECT_EQ(s.prompt, "base\n\n---\n\nchat prompt");
    modes.prompt = "   ";
    EXPECT_EQ(Settings::initial(modes, names).prompt, "chat prompt");
}

TEST(Settings, AModelledModeMatchesOnlyItsExactModel) {
    auto modes = builtin_like();
    modes.modes[2].second.model = "anthropic/claude:high";
    auto s = Settings::initial(modes, names);
    s.apply(modes, "Work", names);
    // `Loose` has to go, or it would match where `Custom` is expected.
    modes.modes.pop_back();
    EXPECT_EQ(s.name(modes, names, "anthropic/claude:high"), "Work");
    EXPECT_EQ(s.name(modes, names, "anthropic/claude:low"), "Custom");
}

// When the tool list changes, settings that match a mode get that mode's rules for the new list,
// so Work's `*` turns the new tool on. Custom settings keep what they had: new tools stay off, and
// tools that are gone drop out.
TEST(Settings, MovedFollowsTheModeOrKeepsCustomTools) {
    auto modes = builtin_like();
    modes.modes.pop_back();
    Names more = names;
    more.push_back("mcp_x_tool");
    auto work = Settings::initial(modes, names);
    work.apply(modes, "Work", names);
    EXPECT_TRUE(work.moved(modes, names, more, "").tools.contains("mcp_x_tool"));

    auto custom = work;
    custom.turn({"fs_write"}, false);
    auto moved = custom.moved(modes, names, more, "");
    EXPECT_FALSE(moved.tools.contains("mcp_x_tool"));
    EXPECT_TRUE(moved.tools.contains("fs_read"));
    Names fewer = {"fs_read"};
    EXPECT_EQ(custom.moved(modes, names, fewer, "").tools, (Set{"fs_read"}));
}

TEST(Settings, SystemJoinsToolTextAndPrompt) {
    Settings s{"be brief", std::nullopt, {}};
    EXPECT_EQ(korvel::modes::settings::system("tools say", s), "tools say\n\n---\n\nbe brief");
    EXPECT_EQ(korvel::modes::settings::system(std::nullopt, s), "be brief");
    // A blank prompt without tool text gives no system text at all, not an empty one.
    s.prompt = " \n";
    EXPECT_FALSE(korvel::modes::settings::system(std::nullopt, s));
}

}  // namespace
