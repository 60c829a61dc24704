/*
 * Runs the korvel binary end to end against a fake Anthropic API whose scripted replies drive the
 * termemu tools, and judges the run by its output and by the requests it sent. The replies are
 * queued before the binary starts, one tool call in each and a closing text at the end. The last
 * request carries the whole conversation, so its tool results line up by index with the scripted
 * calls. Their order matters, as later calls rely on terminals that earlier ones opened or closed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "platform/process.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

struct Result {
    std::string text;
    bool error = false;
};

// The tool results of the last request, in order, their text parts joined by line feeds.
std::vector<Result> tool_results(const nlohmann::json& request) {
    std::vector<Result> results;
    for (const auto& message : request["messages"]) {
        // Content that is not an array, such as a plain string, holds no blocks to look through.
        if (!message["content"].is_array()) continue;
        for (const auto& block : message["content"]) {
            if (block["type"] != "tool_result") continue;
            Result result{"", block.value("is_error", false)};
            if (block["content"].is_string()) {
                result.text = block["content"];
            } else {
                // The line feed goes in only once there is text before it, so an empty first part
                // leaves no blank line at the top.
                for (const auto& part : block["content"])
                    result.text += (result.text.empty() ? "" : "\n") + part.value("text", "");
            }
            results.push_back(result);
        }
    }
    return results;
}

TEST(TermemuBinary, ARunDrivesEmulatedTerminalsAndEndsThem) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    using Json = nlohmann::json;
    // The two opens get the terminals 1 and 2. Terminal 1 is then closed twice, first by number
    // and then by text, so the first close succeeds and the second meets an id that is gone.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"termemu_open",
         {{"command", "printf 'Ready\\n'; exec cat"},
          {"waitFor", "Ready"},
          {"rows", 5},
          {"columns", 20}}},
        {"termemu_send", {{"actions", {{{"action", "type"}, {"text", "abc\n"}}}}}},
        {"termemu_open", {{"command", "echo pid=$$; exec sleep 60"}, {"waitFor", "pid="}}},
        {"termemu_list", Json::object()},
        {"termemu_close", {{"terminal", 1}}},
        {"termemu_close", {{"terminal", "1"}}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        api.on_messages(fake::stream_of(
            answers::tool_call("toolu_" + std::to_string(i + 1), calls[i].first, calls[i].second)));
    // This reply asks for no tool, which ends the run: six calls and this text make the seven
    // requests expected below.
    api.on_messages(fake::stream_of(answers::text({"Done."})));

    auto outcome = binary::korvel(home, {"run", "-m", "anthropic/claude-test:default", "go"},
                                  std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Done.\n");

    auto requests = api.received("/v1/messages");
    ASSERT_EQ(requests.size(), calls.size() + 1);
    auto first = Json::parse(requests.front().body);
    std::vector<std::string> offered;
    for (const auto& tool : first["tools"])
        offered.push_back(tool["name"]);
    for (const auto* name : {"termemu_open", "termemu_snapshot", "termemu_send", "termemu_resize",
                             "termemu_close", "termemu_list"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end()) << name;

    auto results = tool_results(Json::parse(requests.back().body));
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(results[0].text,
              R"({"columns":20,"cursor":{"column":1,"row":2,"visible":true},"rows":5,)"
              R"("status":"running","terminal":"1"})"
              "\n 1│Ready");
    // The text appears twice because the terminal echoes the typed line on row 2 and cat prints it
    // back on row 3, which leaves the cursor at the start of row 4.
    EXPECT_EQ(results[1].text,
              R"({"columns":20,"complete":1,"cursor":{"column":1,"row":4,"visible":true},)"
              R"("rows":5,"status":"running","terminal":"1"})"
              "\n 1│Ready\n 2│abc\n 3│abc");
    EXPECT_NE(results[3].text.find(R"("current":true,"rows":24,"status":"running","terminal":"2")"),
              std::string::npos)
        << results[3].text;
    EXPECT_EQ(results[4].text,
              R"({"command":"printf 'Ready\\n'; exec cat","signal":"SIGHUP","status":"exited",)"
              R"("terminal":"1"})");
    EXPECT_TRUE(results[5].error);
    EXPECT_EQ(results[5].text, "terminal `1` does not exist");

    std::smatch found;
    // The shell prints its own pid and then execs sleep, which keeps that pid. No call closes
    // terminal 2, so its process group can only be gone because the run ended it.
    ASSERT_TRUE(std::regex_search(results[2].text, found, std::regex(R"(pid=(\d+))")))
        << results[2].text;
    EXPECT_FALSE(platform::process::group_alive(std::stoi(found[1])))
        << "the run leaves no emulated terminal behind";
}

}  // namespace
