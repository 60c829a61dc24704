#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/run/tests/run_fixture.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

namespace fs = std::filesystem;

const std::string model = "anthropic/claude-test:default";
const std::string prompt_start = "Use the `browser_*` tools for pages that need JavaScript";

// A page on 127.0.0.1 at a port of its own.
class PageServer {
  public:
    PageServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        server_.Get("/form", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "<title>Order form</title><link rel=icon href='data:,'>"
                "<form action=/result><input id=name name=name><button id=send>Send</button>"
                "</form>",
                "text/html");
        });
        server_.Get("/result", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(
                "<title>Result page</title><link rel=icon href='data:,'>"
                "<h1>Thanks, " +
                    request.get_param_value("name") + "</h1><p>Your order 42 is saved.</p>",
                "text/html");
        });
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

std::vector<std::string> browser_tools(const nlohmann::json& request) {
    std::vector<std::string> names;
    for (const auto& tool : request.value("tools", nlohmann::json::array())) {
        auto name = tool.value("name", std::string());
        if (name.starts_with("browser_")) names.push_back(name);
    }
    return names;
}

std::string system_text(const nlohmann::json& request) {
    return request.contains("system") ? request["system"].dump() : "";
}

// Whether a process still runs whose command line names the folder.
bool process_names(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(folder.string()) != std::string::npos) return true;
    }
    return false;
}

struct Fixture : run_fixture::Fixture {
    PageServer pages;

    binary::Outcome run(std::optional<std::string> browser) {
        return run_fixture::Fixture::run(
            {"run", "-m", model, "read the order page"}, std::nullopt,
            {{"BROWSER_EXECUTABLE", std::move(browser)}, {"BROWSER_HEADLESS", std::nullopt}});
    }
};

TEST(RunBrowserBinary, FillsAFormAndReadsTheResultAndLeavesNoBrowserBehind) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::tool_call(
        "toolu_1", "browser_navigate",
        {{"url", fixture.pages.url("/form")}, {"tab", "new"}, {"observe", "none"}})));
    fixture.api.on_messages(fake::stream_of(
        answers::tool_call("toolu_2", "browser_act",
                           {{"actions",
                             {{{"action", "fill"}, {"target", "#name"}, {"text", "Ada"}},
                              {{"action", "click"}, {"target", "#send"}}}},
                            {"observe", "none"}})));
    fixture.api.on_messages(
        fake::stream_of(answers::tool_call("toolu_3", "browser_snapshot", {{"format", "text"}})));
    fixture.api.on_messages(fake::stream_of(
        answers::tool_call("toolu_4", "browser_eval", {{"script", "return document.title;"}})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Order 42 is saved."})));
    auto outcome = fixture.run(std::nullopt);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Order 42 is saved.\n");

    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 5u) << outcome.err;
    EXPECT_EQ(browser_tools(requests[0]),
              (std::vector<std::string>{"browser_navigate", "browser_snapshot", "browser_act",
                                        "browser_screenshot", "browser_eval", "browser_tabs",
                                        "browser_logs"}));
    EXPECT_NE(system_text(requests[0]).find(prompt_start), std::string::npos);
    auto navigated = requests[1]["messages"].back().dump();
    EXPECT_NE(navigated.find("\\\"navigated\\\":true"), std::string::npos) << navigated;
    auto acted = requests[2]["messages"].back().dump();
    EXPECT_NE(acted.find("\\\"completed\\\":2"), std::string::npos) << acted;
    auto text = requests[3]["messages"].back().dump();
    EXPECT_NE(text.find("Thanks, Ada\\n\\nYour order 42 is saved."), std::string::npos) << text;
    auto evaluated = requests[4]["messages"].back().dump();
    EXPECT_NE(evaluated.find("\\\"result\\\":\\\"Result page\\\""), std::string::npos) << evaluated;

    auto profiles = fixture.home.root / "cache" / "korvel" / "browser";
    ASSERT_TRUE(fs::exists(profiles)) << "the browser kept its profile there";
    EXPECT_TRUE(fs::is_empty(profiles)) << "the profile outlived korvel";
    EXPECT_FALSE(process_names(profiles)) << "a browser process outlived korvel";
}

TEST(RunBrowserBinary, AnEmptyBrowserExecutableOffersNoBrowserTools) {
    Fixture fixture;
    fixture.api.on_messages(fake::stream_of(answers::text({"No browser."})));
    auto outcome = fixture.run("");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(browser_tools(requests[0]).empty());
    EXPECT_FALSE(requests[0]["tools"].empty()) << "the other tools stay";
    EXPECT_EQ(system_text(requests[0]).find(prompt_start), std::string::npos);
}

}  // namespace
