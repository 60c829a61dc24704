#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "extensions/browser/src/tools/act.hpp"

namespace {

using nlohmann::json;
using namespace browser::tools::act;
namespace session = core::session;

std::string refusal(const json& value) {
    auto step = read_step(value);
    return step ? std::string("no failure") : step.error();
}

constexpr std::string_view all_kinds =
    "one of `click`, `fill`, `type`, `press`, `select`, `check`, `hover`, `scroll`, `drag`, "
    "`upload`, `dialog`, `wait`";

TEST(ActStep, RefusesWithTheReadersMessages) {
    struct Case {
        json step;
        std::string message;
    };
    std::vector<Case> cases = {
        {"click", "invalid type: string \"click\", expected internally tagged enum Step"},
        {json::object(), "missing field `action`"},
        {json::array(), "missing field `action`"},
        {{{"action", 3}}, "invalid type: integer `3`, expected variant identifier"},
        {{{"action", "Click"}}, fmt::format("unknown variant `Click`, expected {}", all_kinds)},
        {{{"action", "click"}}, "missing field `target`"},
        {{{"action", "dialog"}}, "missing field `accept`"},
        {{{"action", "fill"}, {"target", "e12"}}, "missing field `text`"},
        {{{"action", "fill"}}, "missing field `target`"},
        {{{"action", "click"}, {"target", "e12"}, {"count", 2.0}},
         "invalid type: floating point `2.0`, expected u32"},
        {{{"action", "click"}, {"target", "e12"}, {"count", -1}},
         "invalid value: integer `-1`, expected u32"},
        {{{"action", "click"}, {"target", "e12"}, {"count", nullptr}},
         "invalid type: null, expected u32"},
        {{{"action", "fill"}, {"target", {{"x", 0.5}, {"y", 0.5}}}, {"text", "x"}},
         "invalid type: map, expected a string"},
        {{{"action", "fill"}, {"target", "e12"}, {"text", "x"}, {"value", "y"}},
         "unknown field `value`, expected `target` or `text`"},
        {{{"action", "wait"}, {"selector", "#a"}},
         "unknown field `selector`, expected one of `text`, `textGone`, `target`, `url`, "
         "`networkIdle`"},
        // members are read in byte order: `target` before `text`, upper case first
        {{{"action", "fill"}, {"text", 5}, {"target", 7}},
         "invalid type: integer `7`, expected a string"},
        {{{"action", "fill"}, {"Text", "x"}, {"target", 7}},
         "unknown field `Text`, expected `target` or `text`"},
        {{{"action", "click"}, {"target", "e1"}, {"modifiers", "Shift"}},
         "invalid type: string \"Shift\", expected a sequence"},
        {{{"action", "click"}, {"target", "e1"}, {"modifiers", {"Shift", 1}}},
         "invalid type: integer `1`, expected a string"},
        {{{"action", "scroll"}, {"direction", "forward"}},
         "unknown variant `forward`, expected one of `down`, `up`, `left`, `right`"},
        {{{"action", "click"}, {"target", "e1"}, {"button", 1}},
         "invalid type: integer `1`, expected string or map"},
        {{{"action", "click"},
          {"target", "e1"},
          {"button", {{"left", nullptr}, {"right", nullptr}}}},
         "invalid value: map, expected map with a single key"},
        {{{"action", "click"}, {"target", "e1"}, {"button", {{"right", 1}}}},
         "invalid type: integer `1`, expected unit"},
        {{{"action", "check"}, {"target", "e1"}, {"checked", "yes"}},
         "invalid type: string \"yes\", expected a boolean"},
        {{{"action", "scroll"}, {"distance", true}}, "invalid type: boolean `true`, expected f64"},
        {{"press", "Enter"},
         "invalid length 1, expected struct variant Step::Press with 2 elements"},
        {{"wait", "Done"}, "invalid length 1, expected struct variant Step::Wait with 5 elements"},
        {{"dialog", true},
         "invalid length 1, expected struct variant Step::Dialog with 2 elements"},
        {{"fill", "e1"}, "invalid length 1, expected struct variant Step::Fill with 2 elements"},
        {{"hover", "e12", "e12"}, "invalid length 2, expected 1 element in sequence"},
        {{"fill", "e1", "x", "y"}, "invalid length 3, expected 2 elements in sequence"},
        {{"fill", 1, "x", "y"}, "invalid type: integer `1`, expected a string"},
        {json::array({"jump"}), fmt::format("unknown variant `jump`, expected {}", all_kinds)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.step), c.message) << c.step.dump();
}

TEST(ActStep, ReadsFieldsWithTheirDefaultsAndLenientForms) {
    auto read = [](const json& value) {
        auto step = read_step(value);
        EXPECT_TRUE(step) << value.dump() << ": " << step.error();
        return step.value_or(Step(step::Wait{}));
    };
    auto scroll = std::get<step::Scroll>(read({{"action", "scroll"}}));
    EXPECT_FALSE(scroll.target);
    EXPECT_EQ(scroll.direction, Direction::Down);
    EXPECT_FALSE(scroll.distance);
    EXPECT_EQ(std::get<step::Scroll>(read({{"action", "scroll"}, {"distance", "250"}})).distance,
              250);
    EXPECT_EQ(std::get<step::Scroll>(read({{"action", "scroll"}, {"distance", -40}})).distance,
              -40);
    EXPECT_FALSE(
        std::get<step::Scroll>(read({{"action", "scroll"}, {"distance", nullptr}})).distance);
    EXPECT_EQ(std::get<step::Scroll>(read({"scroll", nullptr, "up"})).direction, Direction::Up);

    auto wait = std::get<step::Wait>(read({{"action", "wait"}}));
    EXPECT_FALSE(wait.text || wait.textGone || wait.target || wait.url || wait.networkIdle);

    EXPECT_TRUE(std::get<step::Check>(read({{"action", "check"}, {"target", "e12"}})).checked);
    EXPECT_FALSE(
        std::get<step::Check>(read({{"action", "check"}, {"target", "e12"}, {"checked", "false"}}))
            .checked);
    EXPECT_FALSE(std::get<step::Check>(read({"check", "e12", "false"})).checked);

    for (auto [given, count] : {std::pair<json, std::uint32_t>{"2", 2}, {" 2 ", 2}, {0, 0}, {9, 9}})
        EXPECT_EQ(
            std::get<step::Click>(read({{"action", "click"}, {"target", "e12"}, {"count", given}}))
                .count,
            count);
    auto click = std::get<step::Click>(read({"click", "e12"}));
    EXPECT_EQ(click.target, "e12");
    EXPECT_EQ(click.button, Button::Left);
    EXPECT_EQ(click.count, 1u);
    EXPECT_TRUE(click.modifiers.empty());
    EXPECT_EQ(std::get<step::Click>(read({{"action", "click"},
                                          {"target", "e1"},
                                          {"button", {{"right", nullptr}}},
                                          {"modifiers", {"Hyper"}}}))
                  .button,
              Button::Right);

    EXPECT_FALSE(
        std::get<step::Press>(read({{"action", "press"}, {"key", "Enter"}, {"target", nullptr}}))
            .target);
    EXPECT_EQ(std::get<step::Press>(read({"press", "Enter", nullptr})).key, "Enter");
    json point = {{"x", 0.5}, {"y", 0.5}};
    EXPECT_EQ(std::get<step::Hover>(read({{"action", "hover"}, {"target", point}})).target, point);
    EXPECT_TRUE(std::get<step::Dialog>(read({{"action", "dialog"}, {"accept", "true"}})).accept);
    EXPECT_FALSE(std::get<step::Type>(read({{"action", "type"}, {"text", "e12"}})).target);

    auto kind = [&](const json& value) { return std::string(action_name(read(value))); };
    EXPECT_EQ(kind({"upload", "e1", {"a.txt"}}), "upload");
    EXPECT_EQ(kind({"drag", "e1", "e2"}), "drag");
}

TEST(ActStep, DescribesRawStepsInOneLine) {
    struct Case {
        json step;
        std::string text;
    };
    std::vector<Case> cases = {
        {{{"action", 5}, {"target", "e1"}}, "? e1"},
        {{{"action", "click"}, {"target", "e12"}}, "click e12"},
        {{{"action", "click"}, {"target", {{"x", 0.25}}}}, "click (0.25, null)"},
        {{{"action", "hover"}, {"target", 7}}, "hover"},
        {{{"action", "type"}, {"text", "hi \"you\""}}, "type \"hi \\\"you\\\"\""},
        {{{"action", "fill"}, {"target", "e3"}, {"text", "a\nb"}}, "fill e3 \"a b\""},
        {{{"action", "press"}, {"key", "Enter"}, {"target", "e4"}}, "press Enter e4"},
        {{{"action", "select"}, {"target", "e2"}, {"values", {"a", "b"}}},
         "select e2 [\"a\",\"b\"]"},
        {{{"action", "drag"}, {"target", "e1"}, {"to", {{"x", 0.5}, {"y", 0.5}}}},
         "drag e1 → (0.5, 0.5)"},
        {{{"action", "dialog"}, {"accept", true}}, "dialog accept"},
        {{{"action", "dialog"}, {"accept", "true"}}, "dialog dismiss"},
        {{{"action", "scroll"}}, "scroll down"},
        {{{"action", "scroll"}, {"direction", "left"}, {"target", "#list"}}, "scroll left #list"},
        {{{"action", "upload"}, {"target", "e9"}, {"paths", {"a.txt"}}}, "upload e9 [\"a.txt\"]"},
        {{{"action", "wait"}, {"url", "/done"}, {"text", "Done"}, {"networkIdle", true}},
         "wait text \"Done\" url \"/done\" networkIdle"},
        {{{"action", "check"}, {"target", std::string(100, 'x')}},
         "check " + std::string(79, 'x') + "…"},
        {"click", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.step), c.text) << c.step.dump();
}

std::string text_of(const browser::tools::view::Row& row) {
    return row.size() == 1 ? std::get<core::Span::Text>(row[0].kind).text : "(not one span)";
}
core::Style style_of(const browser::tools::view::Row& row) {
    return std::get<core::Span::Text>(row.at(0).kind).style;
}

TEST(ActStep, RowsShowEightStepsAndAlwaysTheFailedOne) {
    std::vector<json> steps;
    for (int i = 1; i <= 12; ++i)
        steps.push_back({{"action", "click"}, {"target", fmt::format("e{}", i)}});
    core::Style dim;
    dim.dim = true;
    core::Style red;
    red.color = core::Color::Red;

    auto rows = step_rows(steps, std::nullopt);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(text_of(rows[0]), "1 click e1");
    EXPECT_EQ(text_of(rows[7]), "8 click e8");
    EXPECT_EQ(text_of(rows[8]), "… 4 more steps");
    for (const auto& row : rows)
        EXPECT_EQ(style_of(row), dim);

    rows = step_rows(steps, 9);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(text_of(rows[8]), "9 click e9");
    EXPECT_EQ(style_of(rows[8]), dim);
    EXPECT_EQ(text_of(rows[9]), "10 click e10 ✗");
    EXPECT_EQ(style_of(rows[9]), red);
    EXPECT_EQ(text_of(rows[10]), "… 2 more steps");

    rows = step_rows(std::span(steps).first(10), 2);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(text_of(rows[2]), "3 click e3 ✗");
    EXPECT_EQ(text_of(rows[8]), "… 2 more steps");

    rows = step_rows(std::span(steps).first(9), std::nullopt);
    EXPECT_EQ(text_of(rows.back()), "… 1 more step");
    EXPECT_EQ(step_rows(std::span(steps).first(1), std::nullopt).size(), 1u);
}

TEST(ActStep, TitleCountsTheSteps) {
    auto one = title(1);
    EXPECT_EQ(one.text, "Act");
    EXPECT_EQ(one.icon, U'\u27A4');
    ASSERT_EQ(one.spans.size(), 1u);
    EXPECT_EQ(std::get<core::Span::Text>(one.spans[0].kind).text, " 1 step");
    EXPECT_EQ(std::get<core::Span::Text>(one.spans[0].kind).style, core::Style{});
    EXPECT_EQ(std::get<core::Span::Text>(title(3).spans[0].kind).text, " 3 steps");
}

session::ToolOutcome drive(core::extension::tool::Tool& tool, const json& arguments) {
    auto task = tool.invoke(arguments, {});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
        if (auto outcome = task->advance()) return std::move(*outcome);
    return session::ToolOutcome{session::ToolOutcome::NotRun{"timed out"}};
}

// Every refusal comes before the browser is touched: this handle cannot start one.
TEST(ActCall, RefusesBadCallsInOrderBeforeTheBrowser) {
    auto absent = browser::Browsers::with_options({.executable = "/nonexistent/chromium"});
    Act act(absent);
    json click = {{"action", "click"}, {"target", "e1"}};
    json many = json::array();
    for (int i = 0; i < 51; ++i)
        many.push_back(click);
    struct Case {
        json arguments;
        std::string message;
    };
    std::vector<Case> cases = {
        {json::object(), "invalid browser_act parameters: missing field `actions`"},
        {{{"actions", json::array({click})}, {"zzz", 1}},
         "invalid browser_act parameters: zzz: unknown field `zzz`, expected one of `actions`, "
         "`tab`, "
         "`timeoutMs`, `observe`"},
        {{{"actions", json::array({click}).dump()}},
         "invalid browser_act parameters: actions: invalid type: string "
         "\"[{\\\"action\\\":\\\"click\\\",\\\"target\\\":\\\"e1\\\"}]\", expected a sequence"},
        {{{"actions", json::array({click})}, {"timeoutMs", -5}},
         "invalid browser_act parameters: timeoutMs: invalid value: integer `-5`, expected u64"},
        {{{"actions", json::array({click})}, {"observe", "all"}},
         "invalid browser_act parameters: observe: unknown variant `all`, expected one of "
         "`diff`, `snapshot`, `screenshot`, `none`"},
        {{{"actions", json::array({click})}, {"tab", "x"}},
         "invalid browser_act parameters: tab: invalid type: string \"x\", expected u32"},
        {{{"actions", json::array()}}, "`actions` needs between 1 and 50 steps"},
        {{{"actions", many}}, "`actions` needs between 1 and 50 steps"},
        {{{"actions", json::array({click})}, {"timeoutMs", 0}},
         "timeoutMs must be between 1 and 120000"},
        {{{"actions", json::array({click})}, {"timeoutMs", 120001}},
         "timeoutMs must be between 1 and 120000"},
        // the timeout is checked before the steps
        {{{"actions", {click, {{"action", "jump"}}}}, {"timeoutMs", "0"}},
         "timeoutMs must be between 1 and 120000"},
        {{{"actions", {click, {{"action", "jump"}}}}, {"timeoutMs", "5000"}},
         fmt::format("step 2 is invalid: unknown variant `jump`, expected {}", all_kinds)},
        {{{"actions", {click, {"press", "Enter"}}}},
         "step 2 is invalid: invalid length 1, expected struct variant Step::Press with 2 "
         "elements"},
    };
    for (const auto& c : cases) {
        auto outcome = drive(act, c.arguments);
        const auto* failed = std::get_if<session::ToolOutcome::Failure>(&outcome.kind);
        ASSERT_TRUE(failed) << c.arguments.dump();
        EXPECT_EQ(failed->message, c.message) << c.arguments.dump();
    }
    // 50 steps and 120000 pass the checks and reach the browser, which cannot start
    many.erase(many.begin());
    auto outcome = drive(act, {{"actions", many}, {"timeoutMs", 120000}});
    const auto* failed = std::get_if<session::ToolOutcome::Failure>(&outcome.kind);
    ASSERT_TRUE(failed);
    EXPECT_THAT(failed->message, ::testing::Not(::testing::HasSubstr("steps")));
    EXPECT_THAT(failed->message, ::testing::Not(::testing::HasSubstr("timeoutMs")));
}

TEST(ActCall, AdvertisesItsSchema) {
    auto absent = browser::Browsers::with_options({.executable = "/nonexistent/chromium"});
    auto info = Act(absent).info();
    EXPECT_EQ(info.name, "browser_act");
    EXPECT_THAT(info.description, ::testing::StartsWith("Interacts with a page in the browser: "
                                                        "runs up to 50 steps in order"));
    const auto& actions = info.parameters["properties"]["actions"];
    EXPECT_EQ(actions["maxItems"], 50);
    EXPECT_EQ(actions["items"]["properties"]["action"]["enum"].size(), 12u);
    EXPECT_FALSE(actions["items"].contains("additionalProperties"));
    EXPECT_EQ(info.parameters["properties"]["observe"]["default"], "diff");
    EXPECT_EQ(info.parameters["properties"]["timeoutMs"]["default"], 10000);
    EXPECT_EQ(info.parameters["required"], json({"actions"}));
}

}  // namespace
