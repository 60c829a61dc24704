#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using browser::page::Clock;
using browser::page::Page;
using browser::page::Target;
using browser::testing::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

class PageInput : public browser::testing::PageTest {
  protected:
    // The events that the fixture recorded since the last call.
    static std::vector<std::string> events(Page& page) {
        return evaluate(page, "events.splice(0)").get<std::vector<std::string>>();
    }
};

constexpr std::string_view recorder = R"html(
    <textarea id="field"></textarea>
    <button id="alert" onclick="alert('Hi')" style="width:100px;height:40px">Alert</button>
    <script>
        window.events = [];
        const flags = (e) => (e.altKey ? 'A' : '') + (e.ctrlKey ? 'C' : '') + (e.metaKey ? 'M' : '') +
            (e.shiftKey ? 'S' : '');
        for (const type of ['keydown', 'keyup'])
            document.addEventListener(type, (e) => events.push(`${type} ${e.key} ${e.code} ${flags(e)}`));
        for (const type of ['mousedown', 'mouseup', 'contextmenu'])
            document.addEventListener(type, (e) => events.push(`${type} ${e.button} ${e.buttons}`));
    </script>)html";

TEST_F(PageInput, PressesChordsAndTypesText) {
    auto page = show("/keys", std::string(recorder));
    auto deadline = Clock::now() + 10s;
    ASSERT_TRUE(page.script("focus", json::array({"#field"})));

    auto press = [&](std::string_view chord) {
        auto combo = browser::keys::parse(chord);
        ASSERT_TRUE(combo) << combo.error();
        auto pressed = page.press(*combo, deadline);
        ASSERT_TRUE(pressed) << pressed.error();
    };
    press("Shift+A");
    EXPECT_THAT(events(page), ElementsAre("keydown Shift ShiftLeft S", "keydown A KeyA S",
                                          "keyup A KeyA S", "keyup Shift ShiftLeft "));
    press("Control+A");
    EXPECT_THAT(events(page), ElementsAre("keydown Control ControlLeft C", "keydown A KeyA C",
                                          "keyup A KeyA C", "keyup Control ControlLeft "));
    // The shortcut selected the text and typed nothing, so the typing below replaces it.
    EXPECT_EQ(evaluate(page, "[field.value, field.selectionStart, field.selectionEnd]"),
              json::parse(R"(["A", 0, 1])"));

    ASSERT_TRUE(page.type_text("a\r\nb?\U0001F600", deadline));
    EXPECT_THAT(events(page),
                ElementsAre("keydown a KeyA ", "keyup a KeyA ", "keydown Enter Enter ",
                            "keyup Enter Enter ", "keydown b KeyB ", "keyup b KeyB ",
                            "keydown ? Slash S", "keyup ? Slash S"));
    EXPECT_EQ(evaluate(page, "field.value"), "a\nb?\U0001F600");
    ASSERT_TRUE(page.type_text("", deadline));
    ASSERT_TRUE(page.insert("é", deadline));
    EXPECT_THAT(events(page), ElementsAre());
    EXPECT_EQ(evaluate(page, "field.value"), "a\nb?\U0001F600é");
}

TEST_F(PageInput, SendsMouseButtonsAndSurvivesADialog) {
    auto page = show("/mouse", std::string(recorder));
    auto deadline = Clock::now() + 10s;
    auto at = page.point(Target(Target::Element{"#field"}), true, deadline);
    ASSERT_TRUE(at) << at.error();
    ASSERT_TRUE(page.mouse("mousePressed", at->x, at->y, "right", 1, 0, deadline));
    ASSERT_TRUE(page.mouse("mouseReleased", at->x, at->y, "right", 1, 0, deadline));
    auto recorded = events(page);
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded[0], "mousedown 2 2");
    EXPECT_THAT(recorded, ::testing::Contains("mouseup 2 0"));
    ASSERT_TRUE(page.wheel(at->x, at->y, 0, 100, deadline));

    auto button = page.point(Target(Target::Element{"#alert"}), true, deadline);
    ASSERT_TRUE(button) << button.error();
    for (auto type : {"mousePressed", "mouseReleased"}) {
        auto sent = page.mouse(type, button->x, button->y, "left", 1, 0, deadline);
        EXPECT_TRUE(sent) << sent.error();
    }
    auto open = page.dialog();
    ASSERT_TRUE(open && *open);
    EXPECT_EQ((*open)->message, "Hi");
    ASSERT_TRUE(page.call("Page.handleJavaScriptDialog", {{"accept", true}}));
}

}  // namespace
