#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using browser::page::Clock;
using browser::page::Page;
using browser::page::Target;
using browser::testing::failure;
using browser::testing::json;
using namespace std::chrono_literals;

class PageElements : public browser::testing::PageTest {};

std::string error(const std::expected<json, std::string>& result) {
    return result ? "no error but " + result->dump() : result.error();
}

TEST_F(PageElements, FindsWhereInputLands) {
    site_->add("/framed", R"html(<body style="margin:0">
        <button id="in" style="position:absolute;left:10px;top:20px;width:40px;height:30px">B</button>
        </body>)html");
    auto page = show("/points", R"html(<body style="margin:0">
        <label id="agree-label" for="agree" style="display:inline-block;padding:10px">I agree</label>
        <input type="checkbox" id="agree" style="position:absolute;width:0;height:0;margin:0;border:0">
        <iframe src="/framed" style="position:absolute;left:100px;top:50px;width:300px;height:200px;border:7px solid black"></iframe>
        <button id="off" disabled style="position:absolute;top:300px">Off</button>
        <div id="empty" style="position:absolute;top:400px;width:50px"></div>
        </body>)html");

    auto agree = page.point(Target(Target::Element{"#agree"}), true, Clock::now() + 10s);
    ASSERT_TRUE(agree) << agree.error();
    auto centre = evaluate(page, R"(const r = document.getElementById('agree-label')
        .getBoundingClientRect(); [r.x + r.width / 2, r.y + r.height / 2])");
    EXPECT_DOUBLE_EQ(agree->x, centre[0].get<double>());
    EXPECT_DOUBLE_EQ(agree->y, centre[1].get<double>());

    auto lines = page.script("outline", json::array({{{"query", "B"}}}));
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ((*lines)["lines"][0], "- button \"B\" [e3]") << lines->dump();
    auto inner = page.point(Target(Target::Element{"e3"}), true, Clock::now() + 10s);
    ASSERT_TRUE(inner) << inner.error();
    EXPECT_DOUBLE_EQ(inner->x, 100 + 7 + 10 + 20);
    EXPECT_DOUBLE_EQ(inner->y, 50 + 7 + 20 + 15);
    // Text reaches into the frame, as the outline does.
    auto by_text = page.point(Target(Target::Element{"text=B"}), true, Clock::now() + 10s);
    ASSERT_TRUE(by_text) << by_text.error();
    EXPECT_DOUBLE_EQ(by_text->x, inner->x);
    EXPECT_DOUBLE_EQ(by_text->y, inner->y);

    EXPECT_EQ(failure(page.point(Target(Target::Element{"#off"}), true, Clock::now() + 100ms)),
              "#off is disabled");
    EXPECT_TRUE(page.point(Target(Target::Element{"#off"}), false, Clock::now() + 10s));

    auto size = page.viewport();
    auto fraction = page.point(Target(Target::Point{0.5, 0.25}), true, Clock::now());
    ASSERT_TRUE(fraction);
    EXPECT_DOUBLE_EQ(fraction->x, size.width * 0.5);
    EXPECT_DOUBLE_EQ(fraction->y, size.height * 0.25);

    EXPECT_EQ(error(page.script("box", json::array({"#empty"}))), "#empty has no size");
    auto box = page.script("box", json::array({"#off"}));
    ASSERT_TRUE(box) << box.error();
    EXPECT_EQ((*box)["y"], 300);
}

TEST_F(PageElements, RefusesACoveredElement) {
    auto page = show("/modal", R"html(
        <button id="under">Under</button>
        <div id="modal" class="backdrop" style="position:fixed;inset:0;background:rgba(0,0,0,.3)"></div>)html");
    auto start = Clock::now();
    auto covered = page.point(Target(Target::Element{"#under"}), true, start + 300ms);
    EXPECT_EQ(failure(covered), "#under is covered by <div id=\"modal\" class=\"backdrop\">");
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(page.point(Target(Target::Element{"#under"}), false, Clock::now() + 10s));
}

TEST_F(PageElements, PreparesFieldsAndChoosesOptions) {
    auto page = show("/form", R"html(
        <input id="when" type="date">
        <input id="name" value="old text">
        <input id="fixed" value="x" readonly>
        <div id="plain" class="a b c">text</div>
        <select id="color"><option value="r">Red</option><option value="b">Blue</option></select>
        <input type="checkbox" id="box" checked>
        <div id="toggle" aria-pressed="false">T</div>
        <script>
            window.changes = [];
            document.addEventListener('change', (e) => changes.push(e.target.id));
        </script>)html");
    EXPECT_EQ(page.script("fill", json::array({"#when", "2024-05-06"})), json("set"));
    EXPECT_EQ(evaluate(page, "document.getElementById('when').value"), "2024-05-06");
    EXPECT_EQ(page.script("fill", json::array({"#name", "new"})), json("insert"));
    EXPECT_EQ(evaluate(page, R"(const n = document.getElementById('name');
        [document.activeElement.id, n.selectionStart, n.selectionEnd])"),
              json::parse(R"(["name", 0, 8])"));
    EXPECT_EQ(error(page.script("fill", json::array({"#fixed", "y"}))), "#fixed is read-only");
    EXPECT_EQ(error(page.script("fill", json::array({"#plain", "y"}))),
              "#plain is <div id=\"plain\" class=\"a b\">, which takes no text; target an input, a "
              "textarea, or an editable element");

    EXPECT_EQ(page.script("select", json::array({"#color", {"Blue"}})), json::array({"Blue"}));
    EXPECT_EQ(evaluate(page, "document.getElementById('color').value"), "b");
    EXPECT_EQ(error(page.script("select", json::array({"#color", {"Purple"}}))),
              "#color has no option \"Purple\"; its options are \"Red\", \"Blue\"");
    EXPECT_EQ(error(page.script("select", json::array({"#color", {"r", "Blue"}}))),
              "#color takes only one option");
    EXPECT_EQ(evaluate(page, "changes"), json::parse(R"(["when", "color"])"));

    EXPECT_EQ(page.script("checked", json::array({"#box"})), json(true));
    EXPECT_EQ(page.script("checked", json::array({"#toggle"})), json(false));
    EXPECT_EQ(error(page.script("checked", json::array({"#plain"}))),
              "#plain is <div id=\"plain\" class=\"a b\">, which cannot be checked");

    auto satisfied = [&](json conditions) {
        return page.script("satisfied", json::array({conditions}));
    };
    EXPECT_EQ(satisfied({{"target", "#missing"}}), json(false));
    EXPECT_EQ(satisfied({{"target", "#plain"}, {"text", "text"}}), json(true));
    EXPECT_EQ(satisfied({{"textGone", "text"}}), json(false));
    EXPECT_EQ(error(satisfied({{"target", ")("}})),
              "`)(` is neither a ref such as `e12` nor a valid CSS selector");
}

TEST_F(PageElements, LabelsVisibleRefsOfTheTopDocument) {
    site_->add("/framed-button", "<button>Framed</button>");
    auto page = show("/overlay", R"html(
        <button>Top</button><a href="/a">Link</a>
        <iframe src="/framed-button"></iframe>
        <div style="margin-top:3000px"><button>Far</button></div>)html");
    auto lines = page.script("outline", json::array({json::object()}));
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ((*lines)["lines"].size(), 5u) << lines->dump();
    auto labelled = page.script("overlay", json::array({json{{"labels", true}, {"grid", true}}}));
    EXPECT_EQ(labelled, json(2)) << error(labelled);
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('korvel-browser-overlay').length"), 1);
    EXPECT_EQ(page.script("overlay", json::array({json{{"grid", true}}})), json(0));
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('korvel-browser-overlay').length"), 1);
    EXPECT_EQ(page.script("clearOverlay", json::array()), json(true));
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('korvel-browser-overlay').length"), 0);
}

}  // namespace
