#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>
#include <httplib.h>

#include "extensions/browser/src/tools/logs.hpp"
#include "extensions/browser/tests/title_table.hpp"
#include "extensions/browser/tests/tool_fixture.hpp"

namespace {

using ::browser::testing::json;
using ::browser::tools::logs::Logs;
using namespace std::chrono_literals;
using ::testing::Contains;

// Pages with console and network noise: an API that answers, one that is missing, an image and
// a request that stays pending until the server stops.
class Noise : public ::browser::testing::RouteServer {
  public:
    Noise() {
        server_.Get("/api/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"ok":true})", "application/json");
        });
        server_.Get("/api/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("gone", "text/plain");
        });
        server_.Get("/api/image", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(3000, '\x89'), "application/octet-stream");
        });
        pending("/api/pending", 60s);
        server_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<title>Noise</title><link rel=icon href='data:,'><p>noise</p>",
                                 "text/html");
        });
        start();
    }
};

class LogsTool : public ::browser::testing::ToolTest {
  protected:
    // The JSON of a call's output and the dim texts after its title.
    static std::pair<json, std::vector<std::string>> noted(Logs& tool, const json& arguments) {
        auto [outcome, texts] = ToolTest::noted(tool, arguments);
        return {json_of(output(outcome)), std::move(texts)};
    }
    // A new current tab showing the noise page, whose requests are of its own origin.
    static std::uint32_t noisy(const Noise& noise) {
        auto page = open();
        navigate(page, noise.url("/page"));
        ::browser::tools::make_current(*running_, page.number());
        return page.number();
    }
    // Runs the expression in the tab's own world.
    static void script(std::uint32_t tab, const std::string& expression) {
        auto page = ::browser::page::Page::acquire(running_, tab, {}).value();
        evaluate(page, expression);
    }
    // Waits until the tab's state passes the test.
    template <class Test>
    static void wait_for(std::uint32_t tab, Test test) {
        ASSERT_TRUE(running_->state->wait(
            ::browser::page::Clock::now() + 20s,
            [&](::browser::state::Inner& inner) -> std::optional<bool> {
                auto* found = inner.tab(tab);
                if (found && test(*found)) return true;
                return std::nullopt;
            },
            false));
    }
};

TEST_F(LogsTool, ReturnsTheNewestConsoleMessagesAfterTheCursor) {
    auto tab = current("/console", "<link rel=icon href='data:,'><p>console</p>");
    script(tab,
           "for (let i = 0; i < 150; ++i) console.log('m' + i); console.debug('quiet');"
           "console.error('Broken API'); setTimeout(() => { throw new Error('late'); }, 0);");
    wait_for(tab, [](const ::browser::state::Tab& t) { return t.entries.size() >= 153; });
    Logs tool(*handle_);

    auto [all, counts] = noted(tool, json::object());
    ASSERT_EQ(all["entries"].size(), 100u);
    EXPECT_EQ(all["entries"][0]["text"], "m52");
    EXPECT_EQ(all["entries"][99]["level"], "error");
    EXPECT_EQ(all["note"],
              "Showing the last 100 of 152 entries; narrow them with `filter` or `since`.");
    EXPECT_EQ(all["tab"], tab);
    EXPECT_THAT(counts, Contains("2 errors"));
    EXPECT_THAT(counts, Contains("152 messages"));
    EXPECT_FALSE(json_of(output(run(tool, {{"limit", 152}}))).contains("note"));

    auto errors = json_of(output(run(tool, {{"level", "error"}})));
    ASSERT_EQ(errors["entries"].size(), 2u);
    EXPECT_EQ(errors["entries"][0]["text"], "Broken API");
    EXPECT_THAT(errors["entries"][1]["text"].get<std::string>(), ::testing::HasSubstr("late"));
    auto debug = json_of(output(run(tool, {{"level", "debug"}, {"filter", "QUIET"}})));
    ASSERT_EQ(debug["entries"].size(), 1u);
    EXPECT_EQ(debug["entries"][0]["level"], "debug");
    auto api = json_of(output(run(tool, {{"filter", "api"}, {"limit", "5"}})));
    ASSERT_EQ(api["entries"].size(), 1u);
    EXPECT_EQ(api["entries"][0]["text"], "Broken API");

    // The cursor counts the requests of other tabs too.
    auto cursor = all["cursor"].get<std::uint64_t>();
    EXPECT_EQ(json_of(output(run(tool, {{"since", cursor}})))["entries"], json::array());
    Noise noise;
    auto other = noisy(noise);
    script(other, fmt::format("fetch('{}')", noise.url("/api/ok")));
    wait_for(other, [](const ::browser::state::Tab& t) {
        return std::ranges::any_of(t.requests, [](const auto& r) {
            return r.status == 200 && r.url.ends_with("/api/ok");
        });
    });
    auto later = json_of(output(
        run(tool, {{"kind", "network"}, {"since", cursor}, {"tab", other}, {"filter", "/API/"}})));
    ASSERT_EQ(later["entries"].size(), 1u);
    EXPECT_EQ(later["entries"].at(0).value("status", 0), 200);
    EXPECT_GT(later["cursor"].get<std::uint64_t>(), cursor);
    auto before = json_of(output(
        run(tool, {{"kind", "network"}, {"since", 0}, {"tab", other}, {"filter", "/api/"}})));
    EXPECT_EQ(before["entries"], later["entries"]) << "the page itself came before the cursor";
}

TEST_F(LogsTool, ListsFailedRequestsAndShowsOne) {
    Noise noise;
    auto tab = noisy(noise);
    script(tab, fmt::format("for (const u of ['{}', '{}', '{}', 'http://127.0.0.1:1/api/refused', "
                            "'{}']) fetch(u).catch(() => {{}});",
                            noise.url("/api/ok"), noise.url("/api/missing"),
                            noise.url("/api/image"), noise.url("/api/pending")));
    wait_for(tab, [](const ::browser::state::Tab& t) {
        int done = 0;
        for (const auto& r : t.requests)
            if (r.url.find("/api/") != std::string::npos && r.finished) ++done;
        return done >= 4;
    });
    Logs tool(*handle_);
    auto [failed, counts] = noted(tool, {{"kind", "network"}, {"failed", true}, {"filter", "API"}});
    ASSERT_EQ(failed["entries"].size(), 2u) << failed.dump();
    EXPECT_EQ(failed["entries"][0]["status"], 404);
    EXPECT_TRUE(failed["entries"][1].contains("error"));
    EXPECT_THAT(counts, Contains("2 failed"));
    EXPECT_THAT(counts, Contains("2 requests"));

    auto all = json_of(output(run(tool, {{"kind", "network"}, {"filter", "/api/"}})));
    ASSERT_EQ(all["entries"].size(), 5u) << all.dump();
    std::map<std::string, std::string> ids;
    for (const auto& entry : all["entries"]) {
        auto url = entry["url"].get<std::string>();
        ids[url.substr(url.rfind('/') + 1)] = entry["id"].get<std::string>();
    }
    EXPECT_EQ(all["entries"][4]["pending"], true);

    auto [image, status] = noted(tool, {{"request", ids["image"]}, {"kind", "console"}});
    EXPECT_EQ(image["responseBody"], "(binary, 4000 base64 characters)");
    EXPECT_EQ(image["status"], 200);
    EXPECT_EQ(image["url"], noise.url("/api/image"));
    EXPECT_THAT(status, Contains("200"));
    auto missing = json_of(output(run(tool, {{"request", ids["missing"]}})));
    EXPECT_EQ(missing["responseBody"], "gone");
    EXPECT_EQ(missing["status"], 404);
    auto pending = json_of(output(run(tool, {{"request", ids["pending"]}})));
    EXPECT_FALSE(pending.contains("status"));
    EXPECT_FALSE(pending.contains("responseBody"));
    EXPECT_FALSE(pending.contains("responseBodyError"));
    EXPECT_TRUE(pending["requestHeaders"].is_object());
    auto refused = json_of(output(run(tool, {{"request", ids["refused"]}})));
    EXPECT_TRUE(refused.contains("error"));
    EXPECT_FALSE(refused.contains("responseBody"));
    EXPECT_EQ(
        failure_of(run(tool, {{"request", "nothing"}})),
        fmt::format("tab {} has no request `nothing`; list the requests with kind `network`", tab));
}

TEST(LogsFilter, IgnoresCaseAsUnicodeDoes) {
    using ::browser::tools::logs::lowered;
    using ::browser::tools::logs::matches;
    EXPECT_EQ(lowered("ÄPI İ Σ"), "äpi i̇ σ");
    EXPECT_TRUE(matches("GET /API/Straße", lowered("api/STRASSE").substr(0, 4)));
    EXPECT_TRUE(matches("Ärger", lowered("ÄR")));
    EXPECT_TRUE(matches("anything", lowered("")));
    EXPECT_TRUE(matches("anything", std::nullopt));
    EXPECT_FALSE(matches("api", lowered("apis")));
}

TEST(LogsTitle, NamesTheListOrTheRequest) {
    const ::browser::testing::TitleCase cases[] = {
        {json::object(), "Console"},
        {{{"kind", "network"}, {"tab", 2}}, "Network of tab 2"},
        {{{"kind", "network"}, {"tab", -2}}, "Network"},
        {{{"request", "7.1"}, {"kind", "network"}, {"tab", 3}}, "Request 7.1 of tab 3"},
        {{{"request", 7}}, "Console"},
    };
    ::browser::testing::expect_titles(::browser::tools::logs::title, U'\u2630', cases);
}

}  // namespace
