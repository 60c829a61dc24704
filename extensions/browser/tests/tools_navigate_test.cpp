#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "extensions/browser/src/tools/navigate.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::testing::TempFolder;
using ::browser::tools::navigate::Navigate;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Routes that are not plain pages: a redirect, an attachment and a long poll.
class Routes : public ::browser::testing::RouteServer {
  public:
    Routes() {
        server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(url("/landing"));
        });
        server_.Get("/landing", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<title>Landing</title><p>landed</p>", "text/html");
        });
        server_.Get("/file.txt", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"file.txt\"");
            response.set_content("0123456789", "text/plain");
        });
        server_.Get("/polling", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<p>polling</p><script>fetch('/poll')</script>", "text/html");
        });
        server_.Get("/unloaded", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<p>unloaded</p><img src=\"/poll\">", "text/html");
        });
        pending("/poll", 20s);
        start();
    }
};

class NavigateTool : public ::browser::testing::ToolTest {
  protected:
    static core::session::Session in(const std::filesystem::path& directory) {
        core::session::Session session;
        session.events.emplace_back(
            core::Time{},
            core::session::Event(core::session::Event::WorkspaceChanged{{directory}}));
        return session;
    }
    static std::string shown(core::extension::tool::ToolTask& task) {
        std::string text;
        for (const auto& span : task.render())
            if (const auto* plain = std::get_if<core::Span::Text>(&span.kind)) text += plain->text;
        return text;
    }
};

TEST_F(NavigateTool, StartsTheBrowserOnItsFirstCall) {
    TempFolder profiles;
    auto program = ::browser::discovery::on_path("chromium");
    ASSERT_TRUE(program);
    auto fresh = ::browser::Browsers::with_options(
        {.executable = *program, .profile_root = profiles.path(), .startup = 60s});
    site_->add("/first", "<title>First page</title><button>Go</button>");
    Navigate tool(fresh);

    auto task = tool.invoke({{"url", site_->url("/first")}}, {});
    std::optional<core::session::ToolOutcome> outcome;
    while (!outcome)
        outcome = task->advance();
    auto contents = output(*outcome);
    auto result = json_of(contents);
    EXPECT_EQ(result["tab"], 1);
    EXPECT_EQ(result["navigated"], true);
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["title"], "First page");
    EXPECT_TRUE(result["browser"].is_string()) << result.dump();
    EXPECT_EQ(result["outline"], "snapshot");
    EXPECT_EQ(text_of(contents, 1), "- button \"Go\" [e1]");
    EXPECT_THAT(shown(*task), HasSubstr("Open " + site_->url("/first") + " · 200 · First page · "));

    auto again = json_of(output(run(tool, {{"url", site_->url("/first")}, {"observe", "none"}})));
    EXPECT_FALSE(again.contains("browser"));
    fresh.close();
}

TEST_F(NavigateTool, OpensNewTabsAndWalksTheHistory) {
    Routes routes;
    site_->add("/one", "<title>One</title>");
    Navigate tool(*handle_);
    auto opened = json_of(output(run(tool, {{"url", site_->url("/one")}, {"tab", "new"}})));
    auto tab = opened["tab"].get<std::uint32_t>();
    EXPECT_EQ(running_->state->lock()->current, tab) << "the new tab is current";
    // A new tab starts from a blank page.
    EXPECT_EQ(json_of(output(run(tool, {{"history", "back"}})))["url"], "about:blank");
    EXPECT_EQ(failure_of(run(tool, {{"history", "back"}})),
              fmt::format("tab {} has no earlier page in its history", tab));
    auto forward =
        json_of(output(run(tool, {{"history", "forward"}, {"tab", fmt::format("{}", tab)}})));
    EXPECT_EQ(forward["url"], site_->url("/one"));
    EXPECT_EQ(failure_of(run(tool, {{"history", "forward"}})),
              fmt::format("tab {} has no later page in its history", tab));

    auto redirected = json_of(output(run(tool, {{"url", routes.url("/redirect")}})));
    EXPECT_EQ(redirected["url"], routes.url("/landing"));
    EXPECT_EQ(redirected["status"], 200);
    EXPECT_EQ(redirected["tab"], tab);
    auto reloaded = output(run(tool, {{"history", "reload"}}));
    EXPECT_EQ(text_of(reloaded, 1), "- text: landed");

    // Only the fragment changes: nothing to wait for.
    auto start = ::browser::page::Clock::now();
    auto fragment = json_of(
        output(run(tool, {{"url", routes.url("/landing#part")}, {"waitUntil", "networkidle"}})));
    EXPECT_EQ(fragment["url"], routes.url("/landing#part"));
    EXPECT_LT(::browser::page::Clock::now() - start, 2s);
}

TEST_F(NavigateTool, ReportsDialogsDownloadsAndBusyPages) {
    Routes routes;
    site_->add("/alert", "<body onload=\"alert('Loaded')\"><p>x</p></body>");
    Navigate tool(*handle_);
    auto alerted = output(run(tool, {{"url", site_->url("/alert")}, {"tab", "new"}}));
    EXPECT_EQ(alerted.size(), 1u) << "no outline behind the dialog";
    auto result = json_of(alerted);
    EXPECT_EQ(result["note"], ::browser::tools::dialog_note);
    EXPECT_EQ(result["dialog"]["message"], "Loaded");
    {
        auto number = result["tab"].get<std::uint32_t>();
        auto page = ::browser::page::Page::acquire(running_, number, {}).value();
        (void)page.call("Page.handleJavaScriptDialog", {{"accept", true}});
    }

    auto idle = output(run(
        tool,
        {{"url", routes.url("/polling")}, {"waitUntil", "networkidle"}, {"timeoutMs", "3000"}}));
    EXPECT_EQ(json_of(idle)["note"], "Requests were still running when the timeout passed.");
    EXPECT_EQ(text_of(idle, 1), "- text: polling");

    TempFolder workspace;
    auto downloaded = output(run(tool, {{"url", routes.url("/file.txt")}}, in(workspace.path())));
    EXPECT_EQ(downloaded.size(), 1u) << "no outline after a download";
    auto report = json_of(downloaded);
    EXPECT_FALSE(report.contains("navigated"));
    EXPECT_FALSE(report.contains("failedRequests")) << "the request became the download";
    ASSERT_EQ(report["downloads"].size(), 1u) << report.dump();
    EXPECT_EQ(report["downloads"][0]["state"], "completed");
    EXPECT_EQ(report["downloads"][0]["path"], "downloads/file.txt");
    EXPECT_EQ(report["downloads"][0]["size"], 10);
    std::ifstream file(workspace.path() / "downloads" / "file.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "0123456789");

    auto slow = json_of(
        output(run(tool, {{"url", routes.url("/unloaded")}, {"timeoutMs", 2000}, {"tab", "new"}})));
    EXPECT_EQ(slow["note"], "The page was still loading after 2000 ms; it may be incomplete.");
    EXPECT_EQ(slow["navigated"], true);
}

TEST_F(NavigateTool, RefusesRequestsItCannotCarryOut) {
    struct Case {
        json arguments;
        std::string failure;
    };
    const Case cases[] = {
        {json::object(), "pass either `url` or `history`"},
        {{{"url", "about:blank"}, {"history", "back"}}, "pass either `url` or `history`"},
        {{{"url", " example.com "}},
         "`example.com` has no scheme; use a full URL such as https://example.com"},
        {{{"url", "localhost:3000/"}},
         "`localhost:3000/` has no scheme; use a full URL such as http://localhost:3000/"},
        {{{"url", "LocalHost:1"}},
         "`LocalHost:1` has no scheme; use a full URL such as http://LocalHost:1"},
        {{{"url", "www.example.com:8080"}},
         "`www.example.com:8080` has no scheme; use a full URL such as "
         "http://www.example.com:8080"},
        {{{"url", "a_b:x"}}, "`a_b:x` has no scheme; use a full URL such as https://a_b:x"},
        {{{"history", "back"}, {"tab", "new"}},
         "a new tab has no history; pass a `url` to open in it"},
        {{{"url", "about:blank"}, {"timeoutMs", 0}}, "timeoutMs must be between 1 and 120000"},
        {{{"url", "about:blank"}, {"timeoutMs", 120001}}, "timeoutMs must be between 1 and 120000"},
        {{{"url", "about:blank"}, {"tab", " new"}},
         "invalid browser_navigate parameters: tab: data did not match any variant of untagged "
         "enum Tab"},
        {{{"url", "http://127.0.0.1:1/"}},
         "the browser could not open `http://127.0.0.1:1/`: net::ERR_UNSAFE_PORT"},
    };
    Navigate tool(*handle_);
    for (const auto& [arguments, failure] : cases)
        EXPECT_EQ(failure_of(run(tool, arguments)), failure) << arguments.dump();
}

TEST(NavigateTitle, ShowsWhatTheArgumentsAsk) {
    struct Case {
        json arguments;
        std::string text;
        std::string details;
    };
    const Case cases[] = {
        {{{"url", "http://a/\nb"}, {"tab", 2}}, "Open", " http://a/ b in tab 2"},
        {{{"url", "http://a/"}, {"tab", "new"}}, "Open", " http://a/ in a new tab"},
        {{{"history", "back"}, {"tab", "2"}}, "Back", ""},
        {{{"history", "reload"}}, "Reload", ""},
        {{{"history", "sideways"}}, "Navigate", " the browser"},
    };
    for (const auto& [arguments, text, details] : cases) {
        auto title = ::browser::tools::navigate::title(arguments);
        EXPECT_EQ(title.text, text) << arguments.dump();
        std::string shown;
        for (const auto& span : title.spans)
            shown += std::get<core::Span::Text>(span.kind).text;
        EXPECT_EQ(shown, details) << arguments.dump();
    }
}

}  // namespace
