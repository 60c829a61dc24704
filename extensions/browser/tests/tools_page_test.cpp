#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/src/tools/observe.hpp"
#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using ::browser::page::Clock;
using ::browser::page::Page;
using ::browser::testing::json;
using ::browser::tools::Context;
using ::browser::tools::Observe;
using ::browser::tools::TabChoice;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ToolsPage : public ::browser::testing::PageTest {
  protected:
    static Context context(TabChoice tab, ::browser::browser::Control control = {}) {
        return Context{*handle_, tab, std::move(control)};
    }
    static void go(Page& page, const std::string& url) {
        auto mark = page.mark().value();
        ASSERT_TRUE(page.call("Page.navigate", {{"url", url}}));
        EXPECT_EQ(page.wait_navigation(mark, "load", Clock::now() + 20s),
                  ::browser::page::Navigation::Reached);
    }
    static std::vector<std::string> texts(const ::browser::tools::Contents& contents) {
        std::vector<std::string> found;
        for (const auto& content : contents)
            if (auto* text = std::get_if<::core::session::Content::Text>(&content.kind))
                found.push_back(text->text);
        return found;
    }
};

TEST_F(ToolsPage, HoldsTheChosenTabAndMakesItCurrent) {
    auto opened = context(TabChoice::New{}).page();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->note, std::nullopt) << "the browser already ran";
    auto number = opened->page.number();
    EXPECT_EQ(running_->state->lock()->current, number);

    // The running tab is held, so another call waits for it until it is cancelled.
    ::browser::browser::Control control;
    auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        control.cancel();
    });
    auto waiting = context(TabChoice::of(number), control).running_page();
    canceller.join();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), "the call was interrupted");
    EXPECT_LT(Clock::now() - start, 100ms + 200ms);

    auto other = context(TabChoice::New{}).page().value();
    EXPECT_EQ(running_->state->lock()->current, other.page.number());
    // Taking a tab of the running browser leaves the current one.
    auto again = context(TabChoice::of(1)).running_page();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(running_->state->lock()->current, other.page.number());
}

TEST_F(ToolsPage, ObservesTheOutlineItsChangesAScreenshotOrTheDialog) {
    site_->add("/observe", "<button>One</button><p id=\"p\">x</p>");
    auto held = context(TabChoice::New{}).page().value();
    Page& page = held.page;
    go(page, site_->url("/observe"));

    json result = json::object();
    auto whole = observe(page, Observe::Snapshot, std::nullopt, result);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_THAT(texts(*whole), ElementsAre("- button \"One\" [e1]\n- text: x"));
    EXPECT_EQ(result["outline"], "snapshot");

    auto before = page.outline(json::object()).value();
    result = json::object();
    auto same = observe(page, Observe::Diff, before, result);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(same->empty());
    EXPECT_EQ(result["outline"], "unchanged");

    ASSERT_TRUE(page.call("Runtime.evaluate",
                          {{"expression", "document.getElementById('p').textContent = 'y'"}}));
    result = json::object();
    auto changed = observe(page, Observe::Diff, before, result);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_THAT(texts(*changed), ElementsAre(HasSubstr("- - text: x\n+ - text: y")));
    EXPECT_EQ(result["outline"], "diff");

    result = json::object();
    auto shot = observe(page, Observe::Screenshot, std::nullopt, result);
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->size(), 2u);
    auto size = page.viewport();
    EXPECT_THAT(texts(*shot), ElementsAre(fmt::format("Tab {} · viewport · {}×{} px", page.number(),
                                                      size.width, size.height)));
    const auto* image = std::get_if<::core::session::File>(&(*shot)[1].kind);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->media_type, "image/png");

    (void)page.call("Runtime.evaluate", {{"expression", "setTimeout(() => alert('Hi'), 0)"}});
    ASSERT_TRUE(running_->state->wait(
        Clock::now() + 10s,
        [&](::browser::state::Inner& inner) -> std::optional<bool> {
            if (inner.tab(page.number())->dialog) return true;
            return std::nullopt;
        },
        false));
    result = json::object();
    auto blocked = observe(page, Observe::Snapshot, std::nullopt, result);
    ASSERT_TRUE(blocked) << blocked.error();
    EXPECT_TRUE(blocked->empty());
    EXPECT_EQ(result.dump(), json({{"note", ::browser::tools::dialog_note}}).dump());
    (void)page.call("Page.handleJavaScriptDialog", {{"accept", true}});
}

}  // namespace
