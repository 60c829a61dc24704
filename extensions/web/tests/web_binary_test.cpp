#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

// The texts of the tool results in a request, in order, and whether each was an error.
std::vector<std::pair<std::string, bool>> tool_results(const nlohmann::json& request) {
    std::vector<std::pair<std::string, bool>> results;
    for (const auto& message : request["messages"]) {
        if (!message["content"].is_array()) continue;
        for (const auto& block : message["content"]) {
            if (block["type"] != "tool_result") continue;
            std::string text;
            if (block["content"].is_string()) {
                text = block["content"];
            } else {
                for (const auto& part : block["content"])
                    text += part.value("text", "");
            }
            results.emplace_back(text, block.value("is_error", false));
        }
    }
    return results;
}

// Python's own HTTP server on a free port of 127.0.0.1, serving the fixture site.
class PythonServer {
  public:
    PythonServer() {
        platform::process::Command command;
        command.program = "/usr/bin/python3";
        command.arguments = {"-c",
                             "import functools, http.server, sys\n"
                             "handler = functools.partial(http.server.SimpleHTTPRequestHandler, "
                             "directory=sys.argv[1])\n"
                             "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
                             "print(server.server_address[1], flush=True)\n"
                             "server.serve_forever()\n",
                             WEB_SITE};
        command.input = platform::process::Stdio::Null;
        command.output = platform::process::Stdio::Pipe;
        command.error = platform::process::Stdio::Null;
        child_.emplace(platform::process::Child::spawn(command).value());
        std::string line;
        std::array<char, 64> buffer;
        auto deadline = platform::process::Clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto n = child_->output->read(buffer, deadline);
            if (!n || *n == 0) break;
            line.append(buffer.data(), *n);
        }
        port_ = std::stoi(line);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    std::optional<platform::process::Child> child_;
    int port_ = 0;
};

TEST(WebBinary, PagesReachTheModelAsMarkdownSectionsAndRefusals) {
    PythonServer site;
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    const std::vector<nlohmann::json> calls = {
        {{"url", site.url("/page.html")}},
        {{"url", site.url("/page.html")}, {"selector", "install"}},
        {{"url", site.url("/latin1.html")}, {"format", "text"}},
        {{"url", "ftp://127.0.0.1/file"}},
        {{"url", site.url("/page.html")}, {"method", "GE T"}},
        {{"url", site.url("/page.html")}, {"saveTo", "../x"}},
        {{"url", site.url("/missing.html")}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), "web_fetch", calls[i])));
    api.on_messages(fake::stream_of(answers::text({"Read."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "read it"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Read.\n");

    auto requests = api.received("/v1/messages");
    ASSERT_EQ(requests.size(), calls.size() + 1);
    auto first = nlohmann::json::parse(requests[0].body);
    EXPECT_THAT(first.dump(), HasSubstr("Use `web_fetch` to read web pages"));
    auto results = tool_results(nlohmann::json::parse(requests.back().body));
    ASSERT_EQ(results.size(), calls.size());

    auto page = nlohmann::json::parse(results[0].first);
    EXPECT_FALSE(results[0].second);
    std::string markdown = page["content"];
    EXPECT_THAT(markdown, HasSubstr("# Loopback page\n\nServed by **Python** to the "
                                    "[web tool](/docs.html)."));
    EXPECT_THAT(markdown, Not(HasSubstr("Script")));
    EXPECT_THAT(markdown, Not(HasSubstr("Head title")));
    EXPECT_THAT(markdown, Not(HasSubstr("color")));
    EXPECT_EQ(page["url"], site.url("/page.html"));

    EXPECT_EQ(nlohmann::json::parse(results[1].first)["content"],
              "## Installation\n\nRun the installer.\n\n### Options\n\nPass `--quiet`.");
    EXPECT_EQ(nlohmann::json::parse(results[2].first)["content"], "Café crème, naïve façade.");
    EXPECT_EQ(results[3], std::pair(std::string("URL scheme `ftp` is not supported (use http or "
                                                "https)"),
                                    true));
    EXPECT_EQ(results[4], std::pair(std::string("invalid HTTP method `GE T`"), true));
    EXPECT_EQ(results[5], std::pair(std::string("`../x` is outside the workspace"), true));
    EXPECT_TRUE(results[6].second);
    EXPECT_THAT(results[6].first,
                HasSubstr(site.url("/missing.html") + " responded with HTTP 404 Not Found"));
}

}  // namespace
