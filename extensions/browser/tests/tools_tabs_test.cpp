#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/browser/src/tools/eval.hpp"
#include "extensions/browser/src/tools/navigate.hpp"
#include "extensions/browser/src/tools/tabs.hpp"
#include "extensions/browser/tests/title_table.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::tools::tabs::Tabs;
using namespace std::chrono_literals;

class TabsTool : public ::browser::testing::ToolTest {
  protected:
    // A handle of its own, whose browser starts only when a test starts it.
    static ::browser::Browsers fresh() {
        auto program = ::browser::discovery::on_path("chromium");
        return ::browser::Browsers::with_options(
            {.executable = *program, .profile_root = profiles_->path(), .startup = 60s});
    }
};

TEST_F(TabsTool, WithoutABrowserListsNothingAndStartsNone) {
    auto handle = fresh();
    Tabs tool(handle);
    json idle = {{"message", "The browser is not running; browser_navigate starts it."},
                 {"tabs", json::array()}};
    EXPECT_EQ(json_of(output(run(tool, json::object()))), idle);
    EXPECT_EQ(json_of(output(run(tool, {{"action", "list"}, {"tab", 3}}))), idle);
    for (const char* action : {"close", "select"})
        EXPECT_EQ(failure_of(run(tool, {{"action", action}, {"tab", 1}})),
                  "the browser is not running; open a page with browser_navigate first");
    EXPECT_EQ(handle.shared()->current(), nullptr);

    json not_running = {{"message", "The browser was not running."}};
    EXPECT_EQ(json_of(output(run(tool, {{"action", "closeBrowser"}}))), not_running);
    auto started = handle.shared()->browser({});
    ASSERT_TRUE(started) << started.error();
    auto profile = started->running->profile();
    ASSERT_TRUE(profile);
    started->running.reset();
    EXPECT_EQ(json_of(output(run(tool, {{"action", "closeBrowser"}}))),
              json({{"message", "Closed the browser and deleted its profile."}}));
    EXPECT_FALSE(std::filesystem::exists(*profile));
    EXPECT_EQ(json_of(output(run(tool, {{"action", "closeBrowser"}}))), not_running);
}

TEST_F(TabsTool, ListsSelectsAndClosesTabs) {
    auto handle = fresh();
    site_->add("/first", "<title>First</title><p>first</p>");
    site_->add("/popup", "<p>popup</p>");
    // A page without a title is named by its address.
    auto popup_title = site_->url("/popup").substr(std::string_view("http://").size());
    ::browser::tools::navigate::Navigate navigate(handle);
    auto opened = json_of(output(run(navigate, {{"url", site_->url("/first")}})));
    ASSERT_EQ(opened["tab"], 1);
    ::browser::tools::eval::Eval eval(handle);
    output(run(eval, {{"script", fmt::format("window.open('{}');", site_->url("/popup"))}}));
    auto running = handle.shared()->current();
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->state->wait(
        ::browser::page::Clock::now() + 20s,
        [&](::browser::state::Inner& inner) -> std::optional<bool> {
            auto* popup = inner.tab(2);
            if (popup && popup->title == popup_title) return true;
            return std::nullopt;
        },
        false))
        << ::browser::tools::tabs::listing(running->label, *running->state->lock()).dump();

    Tabs tool(handle);
    auto [listed, count] = noted(tool, json::object());
    EXPECT_EQ(json_of(output(listed)).dump(),
              fmt::format(R"({{"browser":"{}","tabs":[)"
                          R"({{"current":true,"tab":1,"title":"First","url":"{}"}},)"
                          R"({{"openedBy":1,"tab":2,"title":"{}","url":"{}"}}]}})",
                          running->label, site_->url("/first"), popup_title, site_->url("/popup")));
    EXPECT_THAT(count, ::testing::Contains("2 tabs"));

    EXPECT_EQ(failure_of(run(tool, {{"action", "select"}})), "`select` needs a `tab`");
    EXPECT_EQ(::browser::tools::tabs::title({{"action", "select"}}).text, "List");
    EXPECT_EQ(failure_of(run(tool, {{"action", "select"}, {"tab", 9}})), "tab 9 does not exist");
    EXPECT_EQ(running->state->lock()->current, 1u);

    auto [selected, title] = noted(tool, {{"action", "select"}, {"tab", "2"}});
    EXPECT_EQ(json_of(output(selected))["tabs"][1]["current"], true);
    EXPECT_THAT(title, ::testing::Contains(popup_title));
    EXPECT_EQ(running->state->lock()->current, 2u);

    auto [closed, note] = noted(tool, {{"action", "close"}, {"tab", 1}});
    EXPECT_EQ(json_of(output(closed))["tabs"], json::array({{{"current", true},
                                                             {"tab", 2},
                                                             {"title", popup_title},
                                                             {"url", site_->url("/popup")}}}))
        << "no openedBy once the opener is gone";
    EXPECT_THAT(note, ::testing::Contains("closed tab 1"));
    EXPECT_EQ(failure_of(run(tool, {{"action", "close"}, {"tab", 1}})), "tab 1 does not exist");

    auto [last, last_note] = noted(tool, {{"action", "close"}});
    EXPECT_EQ(json_of(output(last))["tabs"], json::array());
    EXPECT_THAT(last_note, ::testing::Contains("closed tab 2"));
    EXPECT_EQ(failure_of(run(tool, {{"action", "close"}})), "the browser has no tab");
    running.reset();
    handle.close();
}

TEST(TabsTitle, FollowsTheRawArguments) {
    const ::browser::testing::TitleCase cases[] = {
        {json::object(), "List tabs"},
        {{{"action", "close"}, {"tab", 2}}, "Close tab 2"},
        {{{"action", "close"}, {"tab", "2"}}, "Close the current tab"},
        {{{"action", "closeBrowser"}, {"tab", 2}}, "Close the browser"},
        {{{"action", "select"}, {"tab", 3}}, "Select tab 3"},
        {{{"action", "select"}}, "List tabs"},
        {{{"action", "open"}, {"tab", 3}}, "List tabs"},
    };
    ::browser::testing::expect_titles(::browser::tools::tabs::title, U'\u29c9', cases);
}

}  // namespace
