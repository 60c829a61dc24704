#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

// The texts of the tool results in a request, in order.
std::vector<std::string> tool_results(const nlohmann::json& request) {
    std::vector<std::string> results;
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
            results.push_back(text);
        }
    }
    return results;
}

TEST(TerminalBinary, ARunEndsEveryJobItStarted) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"terminal", {{"command", "echo hi; exit 3"}}},
        {"terminal", {{"command", "echo pid=$$; sleep 60; true"}, {"background", true}}},
        // Deaf to SIGTERM: only SIGKILL ends it.
        {"terminal",
         {{"command", "trap '' TERM; echo pid=$$; sleep 61; true"}, {"background", "true"}}},
        {"terminal_wait", {{"jobIds", {"1"}}, {"until", "^pid="}, {"timeoutMs", 10000}}},
        {"terminal_wait", {{"jobIds", {"2"}}, {"until", "^pid="}, {"timeoutMs", 10000}}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), calls[i].first, calls[i].second)));
    api.on_messages(fake::stream_of(answers::text({"Done."})));

    auto started = std::chrono::steady_clock::now();
    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "go"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Done.\n");
    EXPECT_LT(took, std::chrono::seconds(20));

    auto requests = api.received("/v1/messages");
    ASSERT_EQ(requests.size(), calls.size() + 1);
    auto results = tool_results(nlohmann::json::parse(requests.back().body));
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[0], R"({"exitStatus":3,"interrupted":false,"stderr":"","stderrLines":0,)"
                          R"("stderrTruncated":false,"stdout":"hi\n","stdoutLines":1,)"
                          R"("stdoutTruncated":false,"success":false,"timedOut":false})");
    EXPECT_NE(results[1].find(R"("jobId":"1")"), std::string::npos) << results[1];
    EXPECT_NE(results[1].find(R"("status":"running")"), std::string::npos) << results[1];

    std::vector<int> groups;
    for (std::size_t i : {3u, 4u}) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(results[i], found, std::regex(R"re("line":"pid=(\d+)")re")))
            << results[i];
        groups.push_back(std::stoi(found[1]));
    }
    for (int group : groups)
        EXPECT_FALSE(platform::process::group_alive(group)) << "group " << group << " is left";
}

}  // namespace

namespace {

// A command reads the thread names of the korvel that started it while a background job runs.
TEST(TerminalBinary, ABackgroundJobRunsOnAThreadNamedForIt) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"terminal", {{"command", "sleep 30"}, {"background", true}}},
        // the command's parent is its keeper, whose parent is korvel
        {"terminal",
         {{"command",
           "cat /proc/$PPID/comm; cat /proc/$(cut -d' ' -f4 /proc/$PPID/stat)/task/*/comm "
           "| sort -u"}}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), calls[i].first, calls[i].second)));
    api.on_messages(fake::stream_of(answers::text({"Done."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "go"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto requests = api.received("/v1/messages");
    ASSERT_EQ(requests.size(), calls.size() + 1);
    auto results = tool_results(nlohmann::json::parse(requests.back().body));
    ASSERT_EQ(results.size(), calls.size());
    auto names = nlohmann::json::parse(results[1])["stdout"].get<std::string>();
    EXPECT_EQ(names.substr(0, names.find('\n')), "korvel-keeper") << names;
    EXPECT_NE(names.find("\nterminal-job\n"), std::string::npos) << names;
    EXPECT_NE(names.find("korvel\n"), std::string::npos) << names;
}

}  // namespace
