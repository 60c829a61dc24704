#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "extensions/browser/tests/page_fixture.hpp"

namespace {

using browser::page::Clock;
using browser::page::Navigation;
using browser::page::Page;
using browser::testing::failure;
using browser::testing::json;
using browser::testing::TempFolder;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Routes that are not plain pages: a slow attachment, a long poll and missing files.
class Routes : public ::browser::testing::RouteServer {
  public:
    Routes() {
        server_.Get("/report.txt", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
            // The first half, then a pause long enough to see the download in progress.
            response.set_chunked_content_provider(
                "text/plain", [half = 0](std::size_t, httplib::DataSink& sink) mutable {
                    if (half == 2) {
                        sink.done();
                        return true;
                    }
                    if (half == 1) std::this_thread::sleep_for(1500ms);
                    sink.write("0123456789", 10);
                    ++half;
                    return true;
                });
        });
        pending("/poll", 20s);
        start();
    }
};

class PageWait : public browser::testing::PageTest {
  protected:
    static void run(Page& page, const std::string& expression) {
        auto reply = page.call("Runtime.evaluate", {{"expression", expression}});
        ASSERT_TRUE(reply) << reply.error();
    }
};

TEST_F(PageWait, WaitsForALinkAndReportsTheNavigation) {
    site_->add("/second", "<title>Second</title><p>here</p>");
    auto page = show("/first", R"html(<title>First</title>
        <a id="next" href="/second">next</a> <a id="part" href="#part">part</a>
        <p id="late">x</p>)html");
    auto before = page.mark();
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->url, site_->url("/first"));
    EXPECT_GE(before->last_tab, page.number());

    // Nothing happens: the wait fails at its deadline.
    auto start = Clock::now();
    EXPECT_EQ(failure(page.wait_navigation(*before, "load", Clock::now() + 200ms)),
              "the page did not navigate in time");
    EXPECT_GE(Clock::now() - start, 200ms);

    // A fragment changes the URL without a navigation.
    run(page, "document.getElementById('part').click()");
    EXPECT_EQ(page.wait_navigation(*before, "load", Clock::now() + 10s), Navigation::Reached);
    auto fragment = page.changes(*before, std::nullopt);
    ASSERT_TRUE(fragment) << fragment.error();
    EXPECT_EQ((*fragment)["url"], site_->url("/first#part"));
    EXPECT_FALSE(fragment->contains("navigated"));

    auto mark = page.mark().value();
    run(page, "document.getElementById('next').click()");
    EXPECT_EQ(page.wait_navigation(mark, "DOMContentLoaded", Clock::now() + 10s),
              Navigation::Reached);
    ASSERT_TRUE(page.follow(mark, Clock::now() + 10s));
    ASSERT_TRUE(page.loaded());
    auto report = page.changes(mark, std::nullopt);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->dump(), json({{"navigated", true},
                                    {"status", 200},
                                    {"tab", page.number()},
                                    {"title", "Second"},
                                    {"url", site_->url("/second")}})
                                  .dump());

    auto outline = page.outline(json::object());
    ASSERT_TRUE(outline) << outline.error();
    EXPECT_THAT(outline->lines, ElementsAre("- text: here"));
    EXPECT_FALSE(outline->truncated);
}

// A page stuck in a script says so, and how to get out of it.
TEST_F(PageWait, APageStuckInAScriptIsSaidToBeBusy) {
    auto page = show("/busy", "<title>Busy</title><p>x</p>");
    run(page, "setTimeout(() => { for (;;) {} }, 0)");
    std::this_thread::sleep_for(100ms);
    auto reply =
        page.call_unblocked("Runtime.evaluate", {{"expression", "1"}}, Clock::now() + 500ms);
    EXPECT_EQ(failure(reply),
              fmt::format("the page of tab {} did not handle `Runtime.evaluate` in time: it is "
                          "busy, perhaps in a script that does not end; close the tab with "
                          "browser_tabs and open the page in a new one",
                          page.number()));
    ASSERT_TRUE(page.call("Runtime.terminateExecution", json::object()));
}

TEST_F(PageWait, ReportsADownloadOnceStartedAndOnceEnded) {
    Routes routes;
    TempFolder workspace;
    auto page = show("/download",
                     fmt::format(R"html(<a href="{}">get</a>)html", routes.url("/report.txt")));
    auto mark = page.mark().value();
    run(page, "document.querySelector('a').click()");
    EXPECT_EQ(page.wait_navigation(mark, "load", Clock::now() + 10s), Navigation::Download);

    // Twenty bytes may arrive before the first look: then the download is reported once, as
    // completed; otherwise once in progress and once completed.
    auto completed = json::array({{{"path", "downloads/report.txt"},
                                   {"size", 20},
                                   {"state", "completed"},
                                   {"url", routes.url("/report.txt")}}})
                         .dump();
    auto started = page.changes(mark, workspace.path());
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->contains("navigated"));
    if ((*started)["downloads"].dump() != completed) {
        EXPECT_EQ((*started)["downloads"].dump(),
                  json::array({{{"name", "report.txt"},
                                {"state", "inProgress"},
                                {"url", routes.url("/report.txt")}}})
                      .dump());
        bool ended = running_->state->wait(
            Clock::now() + 20s,
            [](browser::state::Inner& inner) -> std::optional<bool> {
                if (!inner.downloads.empty() && inner.downloads.back().finished()) return true;
                return std::nullopt;
            },
            false);
        ASSERT_TRUE(ended);
        auto finished = page.changes(mark, workspace.path());
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ((*finished)["downloads"].dump(), completed);
    }
    std::ifstream file(workspace.path() / "downloads" / "report.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "01234567890123456789");

    auto again = page.changes(mark, workspace.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->contains("downloads"));
}

TEST_F(PageWait, SettlesOnlyWhenThePageIsQuiet) {
    Routes routes;
    auto quiet = show("/quiet", "<p>still</p>");
    auto settled = quiet.settle(10s);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(*settled);

    auto polling = show("/polling", "<p>polling</p>");
    run(polling, fmt::format("fetch('{}')", routes.url("/poll")));
    auto start = Clock::now();
    EXPECT_EQ(polling.settle(1s), false);
    EXPECT_GE(Clock::now() - start, 1s);

    auto alert = show("/alert", "<p>alert</p>");
    auto mark = alert.mark().value();
    (void)alert.call("Runtime.evaluate", {{"expression", "setTimeout(() => alert('Hi'), 0)"}});
    EXPECT_EQ(alert.wait_navigation(mark, "load", Clock::now() + 10s), Navigation::Dialog);
    start = Clock::now();
    EXPECT_EQ(alert.settle(10s), true);
    EXPECT_LT(Clock::now() - start, 1s);
    auto report = alert.changes(mark, std::nullopt);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["dialog"].dump(), R"({"message":"Hi","type":"alert"})");
    (void)alert.call("Page.handleJavaScriptDialog", {{"accept", true}});
}

TEST_F(PageWait, ReportsNewErrorsFailuresAndPopups) {
    auto page = show("/errors", "<p>errors</p>");
    run(page, "console.error('before')");
    // The entry is folded in by the reader thread; let it land before the mark.
    std::this_thread::sleep_for(200ms);
    auto mark = page.mark().value();
    run(page, R"js(
        for (let i = 1; i <= 25; ++i) console.error('error ' + i);
        console.error('Failed to load resource: nothing');
        fetch('/favicon.ico?v=2'); fetch('/favicon.ico.png');
        for (let i = 0; i < 23; ++i) window.open('/errors');
    )js");
    bool seen = running_->state->wait(
        Clock::now() + 20s,
        [&](browser::state::Inner& inner) -> std::optional<bool> {
            auto* tab = inner.tab(page.number());
            int finished = 0;
            for (auto& request : tab->requests)
                if (request.sequence > mark.sequence && request.finished) ++finished;
            auto popups = std::ranges::count_if(inner.tabs, [&](auto& other) {
                return other.opener_id == page.target_id() && other.url.ends_with("/errors");
            });
            if (finished >= 2 && popups == 23) return true;
            return std::nullopt;
        },
        false);
    ASSERT_TRUE(seen);
    auto report = page.changes(mark, std::nullopt);
    ASSERT_TRUE(report) << report.error();
    auto& errors = (*report)["consoleErrors"];
    ASSERT_EQ(errors.size(), 20u) << errors.dump();
    EXPECT_THAT(errors.front().get<std::string>(), ::testing::StartsWith("error 6"));
    EXPECT_THAT(errors.back().get<std::string>(), ::testing::StartsWith("error 25"));
    // Only the path that merely begins like the icon's is reported.
    auto& failed = (*report)["failedRequests"];
    ASSERT_EQ(failed.size(), 1u) << failed.dump();
    EXPECT_THAT(failed[0].get<std::string>(),
                ::testing::StartsWith(fmt::format("GET {} → ", site_->url("/favicon.ico.png"))));
    // Tabs opened past the first twenty are closed again, and counted.
    ASSERT_EQ((*report)["openedTabs"].size(), 20u) << report->dump();
    EXPECT_EQ((*report)["openedTabs"][0]["url"], site_->url("/errors"));
    EXPECT_EQ((*report)["openedTabsClosed"], 3);
    EXPECT_TRUE(running_->state->wait(
        Clock::now() + 20s,
        [&](browser::state::Inner& inner) -> std::optional<bool> {
            auto popups = std::ranges::count_if(
                inner.tabs, [&](auto& other) { return other.opener_id == page.target_id(); });
            if (popups == 20) return true;
            return std::nullopt;
        },
        false));
}

}  // namespace
