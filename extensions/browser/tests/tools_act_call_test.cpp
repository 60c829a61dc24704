#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/browser/src/tools/act.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

// Whole browser_act calls as the agent loop makes them.
namespace {

using ::browser::testing::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace view = ::extension_common::view;
using ::browser::tools::act::Act;

class ActRun : public ::browser::testing::ToolTest {
  protected:
    // The call's outcome and what it shows once it has ended.
    static std::pair<core::session::ToolOutcome, core::Spans> shown(const json& arguments) {
        Act act(*handle_);
        auto task = act.invoke(arguments, {});
        for (auto until = ::browser::page::Clock::now() + 90s;
             ::browser::page::Clock::now() < until;)
            if (auto outcome = task->advance()) return {std::move(*outcome), task->render()};
        ADD_FAILURE() << "the call did not end";
        return {core::session::ToolOutcome{core::session::ToolOutcome::NotRun{"timed out"}}, {}};
    }
};

TEST_F(ActRun, AFailedStepStillReportsThePageAndShowsItsRowRed) {
    current("/form", R"html(<input id="name" aria-label="Name">
<button id="go" onclick="document.getElementById('out').textContent = 'Hello ' + document.getElementById('name').value">Go</button>
<p id="out">nothing yet</p>)html");
    auto [outcome, spans] = shown({{"actions",
                                    {{{"action", "fill"}, {"target", "#name"}, {"text", "Ann"}},
                                     {{"action", "click"}, {"target", "#go"}},
                                     {{"action", "click"}, {"target", "#missing"}},
                                     {{"action", "click"}, {"target", "#go"}}}},
                                   {"timeoutMs", 500}});
    auto contents = output(outcome);
    auto result = json_of(contents);
    EXPECT_EQ(result["completed"], 2);
    EXPECT_EQ(result["failed"],
              json({{"step", 3}, {"action", "click"}, {"error", "no element matches `#missing`"}}));
    EXPECT_FALSE(result.contains("step3"));
    EXPECT_FALSE(result.contains("navigated"));
    EXPECT_THAT(text_of(contents, 1), HasSubstr("+ - text: Hello Ann"))
        << "the changed lines of the outline";
    auto text = view::text(spans);
    EXPECT_THAT(text, HasSubstr("2 click #go\n3 click #missing ✗\n4 click #go"));
    auto header = ::browser::tools::act::title(4).render(view::CallState::Failed);
    ASSERT_GE(spans.size(), header.size());
    EXPECT_EQ(std::vector(spans.begin(), spans.begin() + header.size()), header)
        << "the call is shown failed";
}

TEST_F(ActRun, ReportsSelectAndDialogStepsAndFollowsANavigation) {
    current("/start", R"html(<select id="fruit"><option value="a">Apple</option>
<option value="b">Banana</option></select>
<button id="alert" onclick="alert('Hi')">Alert</button> <a id="next" href="/next">Next</a>)html");
    site_->add("/next", "<title>Next</title><input id=\"late\" aria-label=\"Late\">");
    auto [outcome, spans] =
        shown({{"actions",
                {{{"action", "select"}, {"target", "#fruit"}, {"values", {"b"}}},
                 {"click", "#alert"},
                 {{"action", "dialog"}, {"accept", true}},
                 {"click", "#next"},
                 {{"action", "fill"}, {"target", "#late"}, {"text", "there"}}}},
               {"observe", "none"}});
    auto contents = output(outcome);
    ASSERT_EQ(contents.size(), 1u) << "observe none adds nothing";
    auto result = json_of(contents);
    EXPECT_EQ(result["completed"], 5);
    EXPECT_EQ(result["step1"], "selected [\"Banana\"]");
    EXPECT_EQ(result["step3"], "accepted the alert dialog \"Hi\"");
    EXPECT_FALSE(result.contains("failed"));
    EXPECT_FALSE(result.contains("step2"));
    EXPECT_EQ(result["navigated"], true);
    EXPECT_EQ(result["url"], site_->url("/next"));
    EXPECT_EQ(result["title"], "Next");
    auto text = view::text(spans);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("✗")));
    EXPECT_THAT(text, HasSubstr("1 select #fruit [\"b\"]\n2 ?\n3 dialog accept"));
}

TEST_F(ActRun, ACancelEndsAWaitingStep) {
    current("/waiting", "<p>nothing happens here</p>");
    Act act(*handle_);
    auto task = act.invoke({{"actions", {{{"action", "wait"}, {"text", "Never"}}}},
                            {"timeoutMs", 60000},
                            {"observe", "none"}},
                           {});
    for (int i = 0; i < 5; ++i)
        ASSERT_FALSE(task->advance()) << "the wait is still running";
    auto cancelled = ::browser::page::Clock::now();
    task->cancel();
    std::optional<core::session::ToolOutcome> outcome;
    while (!outcome && ::browser::page::Clock::now() - cancelled < 10s)
        outcome = task->advance();
    ASSERT_TRUE(outcome);
    EXPECT_LT(::browser::page::Clock::now() - cancelled, 2s);
    std::string message = failure_of(*outcome);
    if (const auto* done = std::get_if<core::session::ToolOutcome::Output>(&outcome->kind))
        message = json_of(done->contents)["failed"].value("error", "");
    EXPECT_EQ(message, "the call was interrupted");
}

// The click's handler keeps the page busy past the step's time: the click went out all the same.
TEST_F(ActRun, AClickThePageAcknowledgesLateIsReportedAsSentWithWhatItOpened) {
    site_->add("/opened", "<title>Opened</title>");
    current("/busy", R"html(<button id="busy" onclick="window.open('/opened');
const end = Date.now() + 2500; while (Date.now() < end) {}">Busy</button>)html");
    auto [outcome, spans] =
        shown({{"actions", json::array({{{"action", "click"}, {"target", "#busy"}}})},
               {"timeoutMs", 500},
               {"observe", "none"}});
    auto result = json_of(output(outcome));
    EXPECT_EQ(result["completed"], 1) << result.dump();
    EXPECT_FALSE(result.contains("failed")) << result.dump();
    EXPECT_EQ(result["step1"],
              "sent, but the page did not acknowledge it in time; its effect is unknown");
    EXPECT_EQ(result["openedTabs"].size(), 1u) << result.dump();
}

}  // namespace
