#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using browser::browser::Control;
using browser::page::Clock;
using browser::page::Page;
using browser::testing::failure;
using browser::testing::json;
using namespace std::chrono_literals;

class PageHandle : public browser::testing::PageTest {};

TEST_F(PageHandle, ClaimsAWaitingTabOnceItIsReleased) {
    std::optional<Page> holder = open();
    auto number = holder->number();
    std::promise<Clock::time_point> acquired;
    std::thread waiter([&] {
        auto page = Page::acquire(running_, number, Control());
        acquired.set_value(Clock::now());
        EXPECT_TRUE(page) << page.error();
    });
    auto taken = acquired.get_future();
    EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout);
    auto released = Clock::now();
    holder.reset();
    auto delay = taken.get() - released;
    waiter.join();
    // One 25 ms slice at most, with room for a loaded machine to schedule the waiter.
    EXPECT_LT(delay, 100ms);

    auto start = Clock::now();
    EXPECT_EQ(failure(Page::acquire(running_, 4000, Control())),
              "tab 4000 does not exist; list the open tabs with browser_tabs");
    EXPECT_LT(Clock::now() - start, 1s);

    auto page = Page::acquire(running_, number, Control());
    ASSERT_TRUE(page);
    Control cancelled;
    cancelled.cancel();
    EXPECT_EQ(failure(Page::acquire(running_, number, cancelled)), "the call was interrupted");
}

TEST_F(PageHandle, ReleasesTheTabOnAnErrorPath) {
    auto number = open().number();
    auto body = [&]() -> std::expected<void, std::string> {
        auto page = TRY(Page::acquire(running_, number, Control()));
        TRY(page.script("box", json::array({"body"})));
        TRY(page.script("exists", json::array({")("})));
        ADD_FAILURE() << "the body went on past its failure";
        return {};
    };
    EXPECT_EQ(failure(body()), "`)(` is neither a ref such as `e12` nor a valid CSS selector");
    auto busy = running_->state->lock()->tab(number)->busy;
    EXPECT_FALSE(busy);
    EXPECT_TRUE(Page::acquire(running_, number, Control()));
}

TEST_F(PageHandle, RetriesUntilTheTargetAppearsOrTheDeadline) {
    auto page = show("/late", R"html(<p>Waiting</p><script>
        setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<b id="late">here</b>'), 300);
    </script>)html");
    auto start = Clock::now();
    auto missing = page.script_until("exists", json::array({"#never"}), start + 500ms);
    EXPECT_EQ(missing, std::unexpected(std::string("no element matches `#never`")));
    EXPECT_GE(Clock::now() - start, 500ms);
    EXPECT_EQ(page.script_until("exists", json::array({"#late"}), Clock::now() + 10s), json(true));

    site_->add("/after", "<p id=\"after\">Next page</p>");
    auto first_world = page.world();
    ASSERT_TRUE(first_world) << first_world.error();
    evaluate(page,
             fmt::format("setTimeout(() => location.href = '{}', 200); 1", site_->url("/after")));
    EXPECT_EQ(page.script_until("exists", json::array({"#after"}), Clock::now() + 10s), json(true));
    auto second_world = page.world();
    ASSERT_TRUE(second_world) << second_world.error();
    EXPECT_NE(*first_world, *second_world);
}

TEST_F(PageHandle, StopsAtAnOpenDialog) {
    auto page = show("/dialog", R"html(<input id="field" onfocus="alert('Hello')">)html");
    EXPECT_EQ(page.script("focus", json::array({"#field"})),
              std::unexpected(std::string("a dialog opened")));
    auto open = page.dialog();
    ASSERT_TRUE(open && *open);
    EXPECT_EQ(browser::page::dialog_json(**open).dump(), R"({"message":"Hello","type":"alert"})");
    EXPECT_EQ(page.script("viewport", json::array()),
              std::unexpected(std::string(
                  "an alert dialog is open with the message \"Hello\"; accept or dismiss it with a "
                  "`dialog` step of browser_act first")));
    ASSERT_TRUE(page.call("Page.handleJavaScriptDialog", {{"accept", true}}));
    ASSERT_TRUE(running_->state->wait(
        Clock::now() + 10s,
        [&](browser::state::Inner& inner) -> std::optional<bool> {
            if (inner.tab(page.number())->dialog) return std::nullopt;
            return true;
        },
        false));
    EXPECT_TRUE(page.script("viewport", json::array()));
}

TEST_F(PageHandle, ReachesTheElementInThePageWorld) {
    auto page =
        show("/world", R"html(<b id="name">x</b><script>window.pageGlobal = 42;</script>)html");
    auto object = page.main_world_element("#name", Clock::now() + 10s);
    ASSERT_TRUE(object) << object.error();
    auto reply =
        page.call("Runtime.callFunctionOn",
                  {{"functionDeclaration", "function() { return this.id + window.pageGlobal; }"},
                   {"objectId", *object},
                   {"returnByValue", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["result"]["value"], "name42");
    // The isolated world does not see the page's globals.
    auto isolated = page.element_object("element", "#name");
    ASSERT_TRUE(isolated) << isolated.error();
    reply = page.call("Runtime.callFunctionOn",
                      {{"functionDeclaration", "function() { return typeof window.pageGlobal; }"},
                       {"objectId", *isolated},
                       {"returnByValue", true}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["result"]["value"], "undefined");
    EXPECT_EQ(failure(page.element_object("fileInput", "#name")),
              "#name is <b id=\"name\">, not a file input; target the input[type=file] of the "
              "upload");
}

}  // namespace
