#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/browser/src/tools/snapshot.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::tools::snapshot::Snapshot;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SnapshotTool : public ::browser::testing::ToolTest {
  protected:
    static std::string numbered(std::size_t count, std::size_t width) {
        std::string text;
        for (std::size_t i = 1; i <= count; ++i) {
            auto line = fmt::format("{:05}", i);
            line.resize(width, 'x');
            text += line + "\n";
        }
        return fmt::format("<pre>{}</pre>", text);
    }
    // The text of the line count the call shows after its title.
    static bool shows(core::extension::tool::ToolTask& task, std::string_view text) {
        for (const auto& span : task.render())
            if (const auto* plain = std::get_if<core::Span::Text>(&span.kind))
                if (plain->text == text) return true;
        return false;
    }
};

TEST_F(SnapshotTool, ReadsTheCurrentTabsOutline) {
    auto number = current("/outline", "<title>Outline</title><button>One</button><p>x</p>");
    Snapshot tool(*handle_);
    auto contents = output(run(tool, json::object()));
    EXPECT_EQ(json_of(contents), json({{"tab", number},
                                       {"url", site_->url("/outline")},
                                       {"title", "Outline"},
                                       {"offset", 1},
                                       {"total", 2}}));
    EXPECT_EQ(text_of(contents, 1), "- button \"One\" [e1]\n- text: x");

    auto found = output(run(tool, {{"query", "ONE"}}));
    EXPECT_EQ(text_of(found, 1), "- button \"One\" [e1]");
    EXPECT_EQ(text_of(output(run(tool, {{"query", "nothing like it"}})), 1),
              "(no element matches the query)");
    EXPECT_EQ(text_of(output(run(tool, {{"format", "html"}, {"scope", "button"}})), 1),
              "<button>One</button>");
    EXPECT_EQ(text_of(output(run(tool, {{"format", "text"}})), 1), "One\n\nx");
}

TEST_F(SnapshotTool, PagesLongResults) {
    auto number = current("/long", numbered(1200, 10));
    Snapshot tool(*handle_);
    auto first = output(run(tool, {{"format", "text"}}));
    EXPECT_EQ(json_of(first)["total"], 1200);
    EXPECT_EQ(json_of(first)["nextOffset"], 1001);
    auto lines = text_of(first, 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 999);
    EXPECT_TRUE(lines.starts_with("00001xxxxx\n"));

    auto rest = output(run(tool, {{"format", "text"}, {"offset", "1001"}, {"tab", number}}));
    EXPECT_FALSE(json_of(rest).contains("nextOffset"));
    EXPECT_TRUE(text_of(rest, 1).starts_with("01001xxxxx\n"));
    EXPECT_TRUE(text_of(rest, 1).ends_with("\n01200xxxxx"));

    current("/wide", numbered(30, 2000));
    auto task = tool.invoke({{"format", "text"}, {"offset", 2}}, {});
    std::optional<core::session::ToolOutcome> outcome;
    while (!outcome)
        outcome = task->advance();
    auto wide = output(*outcome);
    EXPECT_EQ(json_of(wide)["nextOffset"], 26) << "24 lines of 2,000 characters";
    EXPECT_EQ(json_of(wide)["total"], 30);
    EXPECT_TRUE(shows(*task, "30 lines"));
}

TEST_F(SnapshotTool, TellsEmptyPagesAndBadRequestsApart) {
    current("/empty", "<body></body>");
    Snapshot tool(*handle_);
    auto task = tool.invoke(json::object(), {});
    std::optional<core::session::ToolOutcome> outcome;
    while (!outcome)
        outcome = task->advance();
    auto empty = output(*outcome);
    EXPECT_EQ(json_of(empty)["total"], 0);
    EXPECT_EQ(text_of(empty, 1), "(the page is empty)");
    EXPECT_TRUE(shows(*task, "0 lines"));

    EXPECT_EQ(failure_of(run(tool, {{"offset", 2}})), "offset 2 is past the last line (0)");
    EXPECT_EQ(failure_of(run(tool, {{"limit", 0}})), "offset and limit must be greater than zero");
    EXPECT_EQ(failure_of(run(tool, {{"format", "TEXT"}})),
              "invalid browser_snapshot parameters: format: unknown variant `TEXT`, expected one "
              "of `outline`, `text`, `html`");

    // The format is checked before any browser is started.
    auto absent = ::browser::Browsers::with_options({.executable = "/nonexistent/chromium"});
    Snapshot unstarted(absent);
    EXPECT_EQ(failure_of(run(unstarted, {{"format", "text"}, {"query", ""}})),
              "`query` and `interactive` only apply to the outline");
    EXPECT_THAT(failure_of(run(unstarted, json::object())), ::testing::Not("no failure"));
}

// The page's scripts stop while a dialog is open, so the page cannot be read behind it.
TEST_F(SnapshotTool, NamesTheDialogThatBlocksThePage) {
    auto number = current("/alert", "<p>behind</p>");
    {
        auto page = ::browser::page::Page::acquire(running_, number, {}).value();
        (void)page.call("Runtime.evaluate", {{"expression", "setTimeout(() => alert('Hi'), 0)"}});
        ASSERT_TRUE(running_->state->wait(
            ::browser::page::Clock::now() + 10s,
            [&](::browser::state::Inner& inner) -> std::optional<bool> {
                if (inner.tab(number)->dialog) return true;
                return std::nullopt;
            },
            false));
    }
    Snapshot tool(*handle_);
    EXPECT_EQ(failure_of(run(tool, json::object())),
              "an alert dialog is open with the message \"Hi\"; accept or dismiss it with a "
              "`dialog` step of browser_act first");
    auto page = ::browser::page::Page::acquire(running_, number, {}).value();
    (void)page.call("Page.handleJavaScriptDialog", {{"accept", true}});
}

TEST(SnapshotTitle, ShowsWhatTheArgumentsAsk) {
    struct Case {
        json arguments;
        std::string details;
    };
    const Case cases[] = {
        {json::object(), ""},
        {{{"tab", 2}, {"query", "a \"b\"\nc"}}, " tab 2 for \"a \\\"b\\\" c\""},
        {{{"tab", "2"}, {"scope", "#main"}, {"format", "outline"}}, " of #main"},
        {{{"query", "x"}, {"scope", "#main"}, {"format", "html"}}, " for \"x\" as html"},
        {{{"tab", -1}, {"format", "TEXT"}}, ""},
    };
    for (const auto& [arguments, details] : cases) {
        auto title = ::browser::tools::snapshot::title(arguments);
        EXPECT_EQ(title.text, "Snapshot");
        std::string shown;
        for (const auto& span : title.spans)
            shown += std::get<core::Span::Text>(span.kind).text;
        EXPECT_EQ(shown, details) << arguments.dump();
        EXPECT_EQ(title.spans.empty(), details.empty());
    }
}

}  // namespace
