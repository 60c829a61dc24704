#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/tests/temp_folder.hpp"

namespace browser::tools {
namespace {

using namespace std::chrono_literals;
using ::browser::testing::TempFolder;

Browsers chromium(const std::filesystem::path& profiles) {
    auto program = discovery::on_path("chromium");
    if (!program) ADD_FAILURE() << "chromium is not installed (scripts/install-deps installs it)";
    return Browsers::with_options(
        {.executable = program.value_or("chromium"), .profile_root = profiles, .startup = 60s});
}

Context context(const Browsers& browsers, TabChoice tab) {
    return Context{browsers, tab, browser::Control()};
}

std::optional<TabNumber> current(browser::Running& running) {
    return running.state->lock()->current;
}

TEST(Context, ChoosesTabsOpeningThemWhenAsked) {
    TempFolder profiles;
    auto browsers = chromium(profiles.path());

    for (auto choice : {TabChoice::of(std::nullopt), TabChoice::of(2)}) {
        auto idle = context(browsers, choice).choose_running();
        ASSERT_FALSE(idle);
        EXPECT_EQ(idle.error(),
                  "the browser is not running; open a page with browser_navigate first");
    }

    // the launch's own tab is the current one
    auto first = context(browsers, TabChoice::of(std::nullopt)).choose();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->tab, 1u);
    EXPECT_THAT(first->note, ::testing::Optional(::testing::StartsWith("Started Chrome ")));
    auto& running = *first->running;

    auto opened = context(browsers, TabChoice::New{}).choose();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->tab, 2u);
    EXPECT_EQ(opened->note, std::nullopt);
    EXPECT_EQ(opened->running.get(), &running);
    EXPECT_EQ(current(running), 1u) << "choosing leaves the current tab";
    make_current(running, 2);

    struct Case {
        TabChoice choice;
        TabNumber started, running;  // chosen by `choose` and `choose_running`
    };
    std::vector<Case> cases = {
        {TabChoice::of(std::nullopt), 2, 2},
        {TabChoice::of(1), 1, 1},
        {TabChoice::of(9), 9, 9},  // no such tab: refused when the page is taken
        {TabChoice::New{}, 3, 2},
    };
    for (const auto& c : cases) {
        auto chosen = context(browsers, c.choice).choose();
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->tab, c.started);
        auto now = context(browsers, c.choice).choose_running();
        ASSERT_TRUE(now) << now.error();
        EXPECT_EQ(now->tab, c.running);
        EXPECT_EQ(now->note, std::nullopt);
    }

    // with every tab closed there is no current tab
    std::vector<std::string> targets;
    for (const auto& tab : running.state->lock()->tabs)
        targets.push_back(tab.target_id);
    for (const auto& target : targets)
        ASSERT_TRUE(running.connection->call("Target.closeTarget", {{"targetId", target}}));
    auto gone = running.state->wait(
        browser::Clock::now() + 30s,
        [](state::Inner& inner) { return inner.tabs.empty() ? std::optional(true) : std::nullopt; },
        false);
    ASSERT_TRUE(gone);
    auto tabless = context(browsers, TabChoice::of(std::nullopt)).choose_running();
    ASSERT_FALSE(tabless);
    EXPECT_EQ(tabless.error(), "the browser has no tab; open a page with browser_navigate");
    auto numbered = context(browsers, TabChoice::of(2)).choose_running();
    ASSERT_TRUE(numbered) << numbered.error();
    EXPECT_EQ(numbered->tab, 2u);
    auto reopened = context(browsers, TabChoice::of(std::nullopt)).choose();
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->tab, 4u) << "tab numbers are not reused";

    // a cancelled call opens no tab
    browser::Control cancelled;
    cancelled.cancel();
    auto stopped = Context{browsers, TabChoice::New{}, cancelled}.choose();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "the call was interrupted");
    EXPECT_TRUE(browsers.close());
}

}  // namespace
}  // namespace browser::tools
