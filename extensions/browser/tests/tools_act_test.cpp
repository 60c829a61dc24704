#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "extensions/browser/src/tools/act.hpp"
#include "extensions/browser/tests/page_fixture.hpp"

// The steps of browser_act one at a time, on fixture pages in a real chromium.
namespace {

using ::browser::testing::json;
using ::browser::testing::TempFolder;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace act = ::browser::tools::act;
namespace page = ::browser::page;

// Every fixture page records what it saw in `window.log`.
constexpr std::string_view recorder = R"html(<script>
window.log = [];
function record(target, types) {
  for (const type of types)
    target.addEventListener(type, (event) => log.push(type + (event.detail || '') +
      (event.shiftKey ? '+Shift' : '') + (event.button ? ':' + event.button : '')));
}
</script>)html";

class ActSteps : public ::browser::testing::PageTest {
  protected:
    // The step's outcome: its report, "done" when it has none, or its failure.
    static std::string perform(page::Page& page, const json& value,
                               std::chrono::milliseconds timeout = 5s,
                               const std::optional<std::filesystem::path>& workspace = {}) {
        auto step = act::read_step(value);
        if (!step) return "unreadable: " + step.error();
        auto done = act::perform(page, *step, workspace, page::Clock::now() + timeout);
        if (!done) return done.error();
        return done->value_or("done");
    }
    static json log(page::Page& page) { return evaluate(page, "window.log.splice(0)"); }
    // The log once it holds `count` entries (events the browser delivers a little later).
    static json logged(page::Page& page, std::size_t count) {
        for (auto until = page::Clock::now() + 5s; page::Clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (evaluate(page, "window.log.length").get<std::size_t>() >= count) break;
        return log(page);
    }
    static page::Page with(const std::string& path, std::string_view body) {
        return show(path, fmt::format("{}{}", recorder, body));
    }
};

TEST_F(ActSteps, ClicksCountTheirPressesAndNameWhatCoversThem) {
    auto page = with("/clicks", R"html(
<button id="b">B</button>
<span style="position:relative;display:inline-block"><button id="under">Under</button>
<span id="cover" class="veil" style="position:absolute;inset:0;background:white"></span></span>
<script>record(document.getElementById('b'), ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu']);</script>)html");
    struct Case {
        json step;
        json events;
    };
    std::vector<Case> cases = {
        {{{"action", "click"}, {"target", "#b"}}, {"mousedown1", "mouseup1", "click1"}},
        {{{"action", "click"}, {"target", "#b"}, {"count", 2}},
         {"mousedown1", "mouseup1", "click1", "mousedown2", "mouseup2", "click2", "dblclick2"}},
        {{{"action", "click"}, {"target", "#b"}, {"count", 0}},
         {"mousedown1", "mouseup1", "click1"}},
        {{{"action", "click"}, {"target", "#b"}, {"count", 7}},
         {"mousedown1", "mouseup1", "click1", "mousedown2", "mouseup2", "click2", "dblclick2",
          "mousedown3", "mouseup3", "click3"}},
        {{{"action", "click"}, {"target", "#b"}, {"modifiers", {" Shift "}}},
         {"mousedown1+Shift", "mouseup1+Shift", "click1+Shift"}},
        {{{"action", "click"}, {"target", "#b"}, {"button", "right"}},
         {"mousedown1:2", "contextmenu:2", "mouseup1:2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(perform(page, c.step), "done") << c.step.dump();
        EXPECT_EQ(log(page), c.events) << c.step.dump();
    }

    EXPECT_EQ(perform(page, {{"action", "click"}, {"target", "#b"}, {"modifiers", {"Hyper"}}}),
              "`Hyper` is not a modifier; use Shift, Control, Alt, Meta, or ControlOrMeta");
    EXPECT_EQ(log(page), json::array()) << "a bad modifier sends nothing";
    auto started = page::Clock::now();
    EXPECT_EQ(perform(page, {{"action", "click"}, {"target", "#under"}}, 600ms),
              "#under is covered by <span id=\"cover\" class=\"veil\">");
    EXPECT_GE(page::Clock::now() - started, 600ms) << "it retried until the deadline";
    EXPECT_EQ(perform(page, {{"action", "hover"}, {"target", "#under"}}), "done")
        << "a hover does not test what is on top";
    EXPECT_EQ(perform(page, {{"action", "click"}, {"target", {{"x", 2}, {"y", 0.5}}}}),
              "a point target needs only `x` and `y`, both fractions of the viewport between 0 "
              "and 1");
}

TEST_F(ActSteps, FillsTypesAndPressesKeys) {
    auto page = with("/form", R"html(
<input id="date" type="date"> <input id="name" value="old"> <textarea id="notes"></textarea>
<script>record(document.getElementById('name'), ['keydown']);
document.getElementById('name').addEventListener('keydown', (e) => log.push(e.key));</script>)html");
    EXPECT_EQ(perform(page, {{"action", "fill"}, {"target", "#date"}, {"text", "2024-05-06"}}),
              "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('date').value"), "2024-05-06");
    EXPECT_EQ(perform(page, {{"action", "fill"}, {"target", "#name"}, {"text", "Ann Lee"}}),
              "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('name').value"), "Ann Lee");
    EXPECT_EQ(log(page), json::array()) << "a fill inserts its text without keys";

    EXPECT_EQ(perform(page, {{"action", "fill"}, {"target", "#name"}, {"text", ""}}), "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('name').value"), "");
    EXPECT_EQ(log(page), json({"keydown", "Delete"})) << "an empty fill presses Delete";

    EXPECT_EQ(perform(page, {{"action", "type"}, {"target", "#notes"}, {"text", "a\nB"}}), "done");
    EXPECT_EQ(perform(page, {{"action", "type"}, {"text", "c"}}), "done") << "into the focus";
    EXPECT_EQ(evaluate(page, "document.getElementById('notes').value"), "a\nBc");
    EXPECT_EQ(
        perform(page, {{"action", "press"}, {"key", "ControlOrMeta+A"}, {"target", "#notes"}}),
        "done");
    EXPECT_EQ(perform(page, {{"action", "press"}, {"key", "Backspace"}}), "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('notes').value"), "");
    EXPECT_EQ(perform(page, {{"action", "press"}, {"key", "Hyper+A"}}),
              "`Hyper` in `Hyper+A` is not a modifier; use Shift, Control, Alt, Meta, or "
              "ControlOrMeta");
}

TEST_F(ActSteps, ChecksSelectsAndScrolls) {
    auto page = with("/boxes", R"html(
<input id="on" type="checkbox" checked> <input id="off" type="checkbox">
<input id="stuck" type="checkbox" onclick="event.preventDefault()">
<select id="one"><option value="a">Apple</option><option value="b">Banana</option></select>
<select id="many" multiple><option value="a">Apple</option><option value="b">Banana</option></select>
<div style="width:5000px;height:5000px"></div>
<script>for (const id of ['on', 'off', 'stuck']) record(document.getElementById(id), ['mousedown']);
addEventListener('wheel', (e) => log.push([e.clientX, e.clientY, e.deltaX, e.deltaY]));</script>)html");
    EXPECT_EQ(perform(page, {{"action", "check"}, {"target", "#on"}}), "done");
    EXPECT_EQ(log(page), json::array()) << "a box already in the wanted state is not clicked";
    EXPECT_EQ(perform(page, {{"action", "check"}, {"target", "#off"}}), "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('off').checked"), true);
    EXPECT_EQ(perform(page, {{"action", "check"}, {"target", "#off"}, {"checked", false}}), "done");
    EXPECT_EQ(evaluate(page, "document.getElementById('off').checked"), false);
    log(page);
    EXPECT_EQ(perform(page, {{"action", "check"}, {"target", "#stuck"}}),
              "#stuck is still not checked after clicking it");
    EXPECT_EQ(log(page), json({"mousedown1"}));

    EXPECT_EQ(
        perform(page, {{"action", "select"}, {"target", "#many"}, {"values", {"a", "Banana"}}}),
        "selected [\"Apple\",\"Banana\"]");
    EXPECT_EQ(perform(page, {{"action", "select"}, {"target", "#one"}, {"values", {"a", "b"}}}),
              "#one takes only one option");

    // The viewport of the deltas' figures.
    ASSERT_TRUE(
        page.call("Emulation.setDeviceMetricsOverride",
                  {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}}));
    log(page);
    struct Case {
        json step;
        json wheel;
    };
    std::vector<Case> cases = {
        {{{"action", "scroll"}}, {640, 400, 0, 640}},
        {{{"action", "scroll"}, {"direction", "up"}, {"distance", 100}}, {640, 400, 0, -100}},
        {{{"action", "scroll"}, {"direction", "left"}}, {640, 400, -1024, 0}},
        {{{"action", "scroll"}, {"direction", "right"}, {"distance", "-30"}}, {640, 400, -30, 0}},
        {{{"action", "scroll"}, {"target", {{"x", 0.25}, {"y", 0.5}}}, {"distance", 10}},
         {320, 400, 0, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(perform(page, c.step), "done") << c.step.dump();
        EXPECT_EQ(logged(page, 1), json::array({c.wheel})) << c.step.dump();
    }
}

TEST_F(ActSteps, DragsWithInterceptionSwitchedOffOnEveryPath) {
    auto page = with("/drag", R"html(
<div id="src" draggable="true" style="width:80px;height:40px;background:#ccc">Drag me</div>
<div id="zone" style="position:fixed;left:40%;top:40%;width:20%;height:20%;background:#eee">Drop</div>
<script>
const src = document.getElementById('src'), zone = document.getElementById('zone');
src.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/plain', 'payload'); log.push('dragstart'); });
zone.addEventListener('dragover', (e) => e.preventDefault());
zone.addEventListener('drop', (e) => { e.preventDefault(); log.push('drop:' + e.dataTransfer.getData('text/plain')); });
</script>)html");
    // A drag by hand: with interception still on, the browser would hand its data to the tab.
    auto by_hand = [&] {
        auto at = page.point(page::Target::Element{"#src"}, false, page::Clock::now() + 5s).value();
        auto size = page.viewport();
        auto until = page::Clock::now() + 5s;
        ASSERT_TRUE(page.mouse("mouseMoved", at.x, at.y, "none", 0, 0, until));
        ASSERT_TRUE(page.mouse("mousePressed", at.x, at.y, "left", 1, 0, until));
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(page.mouse("mouseMoved", at.x + (size.width / 2 - at.x) * i / 5,
                                   at.y + (size.height / 2 - at.y) * i / 5, "left", 0, 0, until));
        ASSERT_TRUE(
            page.mouse("mouseReleased", size.width / 2, size.height / 2, "left", 1, 0, until));
        EXPECT_EQ(page.tab([](::browser::state::Tab& tab) { return tab.drag; }).value(),
                  std::nullopt)
            << "interception is off";
    };

    EXPECT_EQ(
        perform(page, {{"action", "drag"}, {"target", "#src"}, {"to", {{"x", 0.5}, {"y", 0.5}}}}),
        "done");
    EXPECT_EQ(log(page), json({"dragstart", "drop:payload"}));
    by_hand();
    log(page);

    EXPECT_EQ(perform(page, {{"action", "drag"}, {"target", "#src"}, {"to", "#nowhere"}}, 500ms),
              "no element matches `#nowhere`");
    auto size = page.viewport();
    ASSERT_TRUE(page.mouse("mouseReleased", size.width / 2, size.height / 2, "left", 1, 0,
                           page::Clock::now() + 5s));
    by_hand();
    log(page);
    EXPECT_EQ(perform(page, {{"action", "drag"}, {"target", "#src"}, {"to", "#zone"}}), "done");
    EXPECT_EQ(log(page), json({"dragstart", "drop:payload"})) << "a later drag intercepts again";
    EXPECT_THAT(perform(page, {{"action", "drag"}, {"target", "#src"}, {"to", 5}}),
                ::testing::StartsWith("a target is a ref such as `e12`"));
    EXPECT_EQ(log(page), json::array()) << "a bad destination is refused before the drag begins";
}

TEST_F(ActSteps, UploadsOnlyFilesOfTheWorkspace) {
    TempFolder workspace;
    TempFolder outside;
    std::ofstream(workspace.path() / "a.txt") << "a";
    std::ofstream(workspace.path() / "b.txt") << "b";
    std::ofstream(outside.path() / "secret.txt") << "s";
    std::filesystem::create_directory(workspace.path() / "sub");
    std::filesystem::create_symlink(outside.path() / "secret.txt", workspace.path() / "link.txt");
    auto page = with("/upload", R"html(
<label id="pick" for="file">Pick</label> <input id="file" type="file" multiple>
<p id="plain">text</p>)html");
    auto names = [&] {
        return evaluate(page, "[...document.getElementById('file').files].map((f) => f.name)");
    };
    struct Case {
        json paths;
        std::string outcome;
    };
    auto secret = (outside.path() / "secret.txt").string();
    std::vector<Case> refused = {
        {json::array(), "`paths` names no file"},
        {{"sub"}, "`sub` is not a file of the workspace"},
        {{"missing.txt"}, "`missing.txt` is not a file of the workspace"},
        {{"a.txt", "../secret.txt"}, "`../secret.txt` is outside the workspace"},
        {{"a.txt", secret}, fmt::format("`{}` is outside the workspace", secret)},
        {{"link.txt"}, "`link.txt` is outside the workspace"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(perform(page, {{"action", "upload"}, {"target", "#file"}, {"paths", c.paths}}, 5s,
                          workspace.path()),
                  c.outcome)
            << c.paths.dump();
        EXPECT_EQ(names(), json::array()) << "nothing reached the page";
    }
    EXPECT_EQ(
        perform(page,
                {{"action", "upload"}, {"target", "#pick"}, {"paths", {"a.txt", "sub/../b.txt"}}},
                5s, workspace.path()),
        "done");
    EXPECT_EQ(names(), json({"a.txt", "b.txt"}));
    EXPECT_THAT(perform(page, {{"action", "upload"}, {"target", "#plain"}, {"paths", {"a.txt"}}},
                        5s, workspace.path()),
                HasSubstr("not a file input"));
}

TEST_F(ActSteps, AnswersTheThreeDialogs) {
    auto page = with("/dialogs", R"html(
<button id="alert" onclick="alert('Hi')">A</button>
<button id="confirm" onclick="log.push(confirm('Sure?'))">C</button>
<button id="prompt" onclick="log.push(prompt('Name?', 'x'))">P</button>)html");
    EXPECT_EQ(perform(page, {{"action", "dialog"}, {"accept", true}}, 300ms), "no dialog is open");

    struct Case {
        std::string button;
        json answer;
        std::string report;
        json log;
    };
    std::vector<Case> cases = {
        {"#prompt",
         {{"action", "dialog"}, {"accept", true}, {"text", "Ann"}},
         "accepted the prompt dialog \"Name?\"",
         {"Ann"}},
        {"#prompt",
         {{"action", "dialog"}, {"accept", false}},
         "dismissed the prompt dialog \"Name?\"",
         {nullptr}},
        {"#confirm",
         {{"action", "dialog"}, {"accept", "true"}},
         "accepted the confirm dialog \"Sure?\"",
         {true}},
        {"#confirm",
         {{"action", "dialog"}, {"accept", false}},
         "dismissed the confirm dialog \"Sure?\"",
         {false}},
        {"#alert",
         {{"action", "dialog"}, {"accept", true}},
         "accepted the alert dialog \"Hi\"",
         json::array()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(perform(page, {{"action", "click"}, {"target", c.button}}), "done") << c.button;
        EXPECT_EQ(perform(page, c.answer), c.report) << c.answer.dump();
        EXPECT_EQ(log(page), c.log) << c.answer.dump();
    }
    // A dialog that opens while the step waits for one.
    evaluate(page, "setTimeout(() => alert('Late'), 300)");
    EXPECT_EQ(perform(page, {{"action", "dialog"}, {"accept", true}}),
              "accepted the alert dialog \"Late\"");
}

TEST_F(ActSteps, WaitsForEachCondition) {
    constexpr std::string_view page_text = R"html(
<p id="loading">Loading</p>
<script>
function later() {
  setTimeout(() => {
    document.getElementById('loading').remove();
    const p = document.createElement('p');
    p.id = 'late';
    p.textContent = 'Ready';
    document.body.append(p);
    history.pushState({}, '', location.pathname + '/done');
  }, 300);
}
</script>)html";
    struct Case {
        json wait;
        std::string outcome;
    };
    std::vector<Case> cases = {
        {{{"action", "wait"}, {"text", "Ready"}}, "done"},
        {{{"action", "wait"}, {"textGone", "Loading"}}, "done"},
        {{{"action", "wait"}, {"target", "#late"}}, "done"},
        {{{"action", "wait"}, {"url", "/done"}}, "done"},
        {{{"action", "wait"}, {"text", "Ready"}, {"url", "/done"}, {"networkIdle", true}}, "done"},
        {{{"action", "wait"}, {"text", "Ready"}, {"url", "/elsewhere"}},
         "the condition did not hold within the timeout"},
        {{{"action", "wait"}, {"text", "Never"}}, "the condition did not hold within the timeout"},
        {{{"action", "wait"}, {"networkIdle", false}},
         "a wait needs `text`, `textGone`, `target`, `url`, or `networkIdle`"},
    };
    int round = 0;
    for (const auto& c : cases) {
        auto page = with(fmt::format("/wait{}", ++round), page_text);
        evaluate(page, "later()");
        auto started = page::Clock::now();
        EXPECT_EQ(perform(page, c.wait, 1500ms), c.outcome) << c.wait.dump();
        if (c.outcome == "done") {
            EXPECT_GE(page::Clock::now() - started, 250ms) << "it waited: " << c.wait.dump();
        }
    }
    auto quiet = with("/quiet", "<p>quiet</p>");
    EXPECT_EQ(perform(quiet, {{"action", "wait"}, {"networkIdle", true}}), "done");
}

}  // namespace
