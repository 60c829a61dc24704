/*
 * Feeds agent entries and a user config to `resolve` and compares the modes and warnings that come
 * back. Most tests build their input in memory, so each layer (built-in, agent files, user) can be
 * checked by itself. The last one writes real files below a temporary folder, points
 * XDG_CONFIG_HOME at it and goes through `resolve_user`. Warnings are compared as text and in
 * order, so a change to a message or to the order of the checks shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <fmt/core.h>
#include <unistd.h>

#include "bin/modes/resolve.hpp"
#include "bin/modes/settings.hpp"
#include "platform/env.hpp"

namespace {

using core::Color;
using korvel::modes::config::Config;
using korvel::modes::config::Mode;
using korvel::modes::config::resolve;
using korvel::modes::config::Toggles;
using local::config::agents::Entry;
using local::config::agents::NamedMode;

// With no agent entries and an empty config, what comes back is the built-in layer alone. The
// second half feeds it to `Settings`, to pin which tools Chat and Plan end up with.
TEST(Resolve, TheBuiltInConfiguration) {
    auto resolved = resolve({}, Config{});
    const auto& m = resolved.modes;
    EXPECT_TRUE(resolved.warnings.empty());
    ASSERT_EQ(m.modes.size(), 3u);
    EXPECT_EQ(m.modes[0].first, "Chat");
    EXPECT_EQ(m.modes[1].first, "Plan");
    EXPECT_EQ(m.modes[2].first, "Work");
    EXPECT_EQ(m.mode, "Chat");
    EXPECT_TRUE(m.autoUpdate);
    EXPECT_TRUE(m.titles);
    EXPECT_EQ(m.tools, (Toggles{{"*", true}}));
    EXPECT_FALSE(m.model);
    EXPECT_FALSE(m.prompt);
    EXPECT_EQ(m.modes[1].second.color, Color::Yellow);
    EXPECT_EQ(m.modes[2].second.description, "Uses every tool");
    // The text is compared in full, so an edit of the built-in Chat prompt has to be repeated
    // here.
    EXPECT_EQ(m.modes[0].second.prompt,
              "The session is in Chat mode, which replaces the modes of earlier turns. Discuss and "
              "answer without the workspace: files and commands are unavailable, so ask the user "
              "for anything you need to see.");

    // Of these seven names Chat keeps three and Plan five; both leave out `fs_write` and
    // `web_fetch`.
    std::vector<std::string> names = {"exec_js", "fs_read", "fs_write", "goal_list",
                                      "skill",   "task",    "web_fetch"};
    auto chat = korvel::modes::settings::Settings::initial(m, names);
    EXPECT_EQ(chat.tools, (std::set<std::string>{"exec_js", "goal_list", "skill"}));
    auto plan = chat;
    // The lower-case name finds `Plan`. `fs_read` and `task` come on although Chat had them off,
    // so the mode's toggles are worked out afresh and not laid over the earlier set.
    plan.apply(m, "plan", names);
    EXPECT_EQ(plan.tools,
              (std::set<std::string>{"exec_js", "fs_read", "goal_list", "skill", "task"}));
}

// User modes find built-in ones whatever the case of their names, and a null value removes the
// mode it names.
TEST(Resolve, UserModesMergeIntoBuiltInOnes) {
    Config user;
    // `chat` changes only the prompt of `Chat`, which keeps its spelling and its blue color. The
    // null takes `Plan` away, so two of the three modes remain.
    user.modes = {{"chat", Mode{.prompt = "mine"}}, {"Plan", std::nullopt}};
    // This would find `Plan` if the mode were still there, as the end of the test shows. Since it
    // was removed, new sessions fall back to `Chat`, and the warning quotes the name with its
    // spaces.
    user.mode = " plan ";
    auto resolved = resolve({}, user);
    const auto& m = resolved.modes;
    ASSERT_EQ(m.modes.size(), 2u);
    EXPECT_EQ(m.modes[0].first, "Chat");
    EXPECT_EQ(m.modes[0].second.prompt, "mine");
    EXPECT_EQ(m.modes[0].second.color, Color::Blue);
    // The order wraps around: the removed `Plan` is passed over, and `Work`, now the last, leads
    // back to `Chat`.
    EXPECT_EQ(m.next("Chat"), "Work");
    EXPECT_EQ(m.next("Work"), "Chat");
    ASSERT_EQ(resolved.warnings.size(), 1u);
    EXPECT_EQ(resolved.warnings[0],
              "there is no mode ` plan ` for new sessions, so they start in `Chat`");
    EXPECT_EQ(m.mode, "Chat");

    // The same padded name with `Plan` in place: spaces and case are ignored, and the result
    // carries the mode's own spelling.
    Config plan;
    plan.mode = " plan ";
    EXPECT_EQ(resolve({}, plan).modes.mode, "Plan");
}

// The order of the layers shows in the count. The agent file changes `Plan`, then the user's null
// removes it, which leaves Chat, Work and the added Review. Were the user applied first, the agent
// file would bring `Plan` back and there would be four.
TEST(Resolve, AgentFilesLayerBeforeTheUser) {
    // An entry is either a mode or the error text of a file that gave none. The text becomes a
    // warning, and the entries around it still count.
    std::vector<Entry> agents = {
        NamedMode{"Plan", Mode{.description = "my plan"}},
        std::string("`broken.md`: the front matter has no closing `---` line"),
        NamedMode{"Review", Mode{.prompt = "review"}},
    };
    Config user;
    user.modes = {{"plan", std::nullopt}};
    auto resolved = resolve(agents, user);
    ASSERT_EQ(resolved.modes.modes.size(), 3u);
    EXPECT_EQ(resolved.modes.modes[2].first, "Review");
    EXPECT_EQ(resolved.warnings,
              (std::vector<std::string>{"the agent file is ignored: `broken.md`: the front matter "
                                        "has no closing `---` line"}));
}

// The order is agent files first, then the model of the config, the models of the modes, and last
// the starting mode.
TEST(Resolve, WarningsComeInOrderAndBadModelsAreDropped) {
    std::vector<Entry> agents = {std::string("bad agent")};
    Config user;
    user.model = "nonsense";
    // Work is listed before Chat here, yet the result keeps the built-in order, with Chat at 0 and
    // Work at 2. Only Chat's model lacks the slash, so only that one is warned about.
    user.modes = {{"Work", Mode{.model = "anthropic/claude:high"}},
                  {"Chat", Mode{.model = "no-slash"}}};
    user.mode = "Nope";
    auto resolved = resolve(agents, user);
    const auto& w = resolved.warnings;
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "the agent file is ignored: bad agent");
    EXPECT_EQ(w[1],
              "the model of the config is ignored: invalid model `nonsense` (expected "
              "`[<account>@]<provider>/<model-name>:<variant>`)");
    EXPECT_TRUE(w[2].starts_with("the model of the mode `Chat` is ignored: invalid model"));
    EXPECT_EQ(w[3], "there is no mode `Nope` for new sessions, so they start in `Chat`");
    // A bad model costs only the model: Chat is still there, without one.
    EXPECT_FALSE(resolved.modes.model);
    EXPECT_EQ(resolved.modes.modes[2].second.model, "anthropic/claude:high");
    EXPECT_FALSE(resolved.modes.modes[0].second.model);

    // A config that could not be loaded arrives as an error. It gives one warning, and the three
    // built-in modes stand.
    auto broken = resolve({}, std::unexpected(std::string("korvel.yml: bad")));
    EXPECT_EQ(broken.warnings,
              (std::vector<std::string>{"the config is ignored: korvel.yml: bad"}));
    EXPECT_EQ(broken.modes.modes.size(), 3u);
}

// Removing every mode leaves no starting mode and one warning. Switches are overridden one by one:
// `titles` goes off while `autoUpdate`, which the user did not set, stays on.
TEST(Resolve, NoModesLeftAndOffSwitches) {
    Config user;
    user.modes = {{"Chat", std::nullopt}, {"Plan", std::nullopt}, {"Work", std::nullopt}};
    user.titles = false;
    user.tools = {{"fs_write", false}};
    auto resolved = resolve({}, user);
    EXPECT_EQ(resolved.warnings,
              (std::vector<std::string>{"the config has no modes, so sessions show `Custom`"}));
    EXPECT_FALSE(resolved.modes.mode);
    EXPECT_FALSE(resolved.modes.titles);
    EXPECT_TRUE(resolved.modes.autoUpdate);
    // Toggles merge by key, so the built-in `*` stays beside the user's `fs_write`.
    EXPECT_EQ(resolved.modes.tools, (Toggles{{"*", true}, {"fs_write", false}}));
}

// A configuration folder, configuration file or agent file that another user may change is left
// out with one warning that names it and says what to do; nothing of it reaches the modes.
TEST(ResolveUser, WhatAnotherUserMayChangeIsLeftOut) {
    // This comes before any file is written or the environment is changed, so a skipped run has
    // nothing to undo.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    namespace fs = std::filesystem;
    // The random part keeps test runs on the same machine from sharing a folder.
    auto root =
        fs::temp_directory_path() / ("korvel-modes-" + std::to_string(std::random_device{}()));
    auto folder = root / "korvel";
    auto yml = folder / "korvel.yml";
    auto agent = folder / "agents" / "x.md";
    platform::env::set("XDG_CONFIG_HOME", root.string());
    auto give_away = [](const fs::path& path) { return ::chown(path.c_str(), 65534, 65534) == 0; };
    // Builds the part of the warning that all cases share; each case puts its own beginning in
    // front. The words have to match the real message exactly.
    auto foreign = [](std::string_view what, const fs::path& path) {
        return fmt::format(
            "{} `{}` belongs to another user or may be changed by others, who could make korvel "
            "run their programs: make it yours alone (`chown` it to yourself and `chmod go-w` it), "
            "or set XDG_CONFIG_HOME to a folder of your own",
            what, path.string());
    };
    // `plant` spoils one thing in a good configuration and reports whether that worked. The flags
    // default to true because a bad folder takes both the config and the agent file with it.
    struct Case {
        std::string name;
        std::function<bool()> plant;
        std::vector<std::string> warnings;
        bool config_out = true;  // else only the agent file is left out
        bool agent_out = true;
    };
    const Case cases[] = {
        {"a korvel.yml of another user",
         [&] { return give_away(yml); },
         {"the config is ignored: " + foreign("the file", yml)},
         true,
         false},
        {"an agent file of another user",
         [&] { return give_away(agent); },
         {"the agent file is ignored: " + foreign("the file", agent)},
         false,
         true},
        {"a configuration folder its group may write",
         [&] {
             // The owner stays the same here; the group's write bit is enough to have the folder
             // refused.
             fs::permissions(folder, fs::perms(0775));
             return true;
         },
         {"the config is ignored: " + foreign("the folder", folder)}},
        {"a configuration folder of another user",
         [&] { return give_away(folder); },
         {"the config is ignored: " + foreign("the folder", folder)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing, since the one before left changed owners or permissions
        // that would spoil the check of the untouched files below.
        fs::remove_all(root);
        fs::create_directories(folder / "agents");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // `resolve_user` reads it.
        std::ofstream(yml) << "prompt: the stranger's words\n";
        std::ofstream(agent) << "---\ndescription: theirs\n---\nthe stranger's words\n";
        // As it is, this user's own, it is all taken.
        auto own = korvel::modes::config::resolve_user();
        // Shows that the files are readable and valid as written, so whatever is missing after
        // `plant` is missing because of it.
        EXPECT_TRUE(own.warnings.empty());
        EXPECT_EQ(own.modes.prompt, "the stranger's words");
        EXPECT_TRUE(own.modes.get("x"));

        ASSERT_TRUE(c.plant());
        auto resolved = korvel::modes::config::resolve_user();
        EXPECT_EQ(resolved.warnings, c.warnings);
        // Comparing with the flag checks both directions: the prompt must be gone when the config
        // is out and must still be there when only the agent file is.
        EXPECT_EQ(resolved.modes.prompt != "the stranger's words", c.config_out);
        EXPECT_EQ(resolved.modes.get("x") == nullptr, c.agent_out);
    }
    fs::remove_all(root);
    platform::env::set("XDG_CONFIG_HOME", std::nullopt);
}

}  // namespace
