// `korvel run` with the Claude Code provider, the Claude Code executable being a fake on PATH.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "platform/env.hpp"
#include "providers/claude/src/protocol.hpp"
#include "providers/claude/src/tests/fake.hpp"

namespace {

using json = nlohmann::json;
using ::testing::Contains;

json event(json body) {
    return {{"type", "stream_event"}, {"event", std::move(body)}};
}
json message_start() {
    return event({{"type", "message_start"},
                  {"message",
                   {{"id", "msg_1"},
                    {"model", "claude-opus-4-5"},
                    {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
}
json block_start(json block) {
    return event({{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
}
json delta(json body) {
    return event({{"type", "content_block_delta"}, {"index", 0}, {"delta", body}});
}
json stop(std::string reason) {
    return event({{"type", "message_delta"},
                  {"delta", {{"stop_reason", reason}}},
                  {"usage", {{"output_tokens", 5}}}});
}
json block_stop() {
    return event({{"type", "content_block_stop"}, {"index", 0}});
}
json mcp(std::string id, json message) {
    return {
        {"type", "control_request"},
        {"request_id", id},
        {"request", {{"subtype", "mcp_message"}, {"server_name", "korvel"}, {"message", message}}}};
}

const json catalog = json::array({{{"value", "opus"},
                                   {"resolvedModel", "claude-opus-4-5"},
                                   {"supportsEffort", true},
                                   {"supportedEffortLevels", {"high"}}}});

// First a call of fs_read through the korvel MCP server's tools, then the final text.
const json answers = json::array(
    {json::array(
         {mcp("m1", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}),
          {{"expect", "m1"}},
          mcp("m2", {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}),
          {{"expect", "m2"}},
          message_start(),
          block_start({{"type", "tool_use"},
                       {"id", "toolu_1"},
                       {"name", "mcp__korvel__fs_read"},
                       {"input", json::object()}}),
          delta({{"type", "input_json_delta"}, {"partial_json", R"({"paths":["note.txt"]})"}}),
          block_stop(),
          stop("tool_use")}),
     json::array({message_start(), block_start({{"type", "text"}, {"text", ""}}),
                  delta({{"type", "text_delta"}, {"text", "The note says hello."}}), block_stop(),
                  stop("end_turn")})});

struct Run {
    binary::Outcome outcome;
    std::map<int, std::vector<json>> runs;  // the fake's log entries by process
};

Run run(const claude::tests::Fake& fake, const binary::Home& home) {
    home.write("config/korvel/korvel.yml", "titles: false\n");
    home.write("work/note.txt", "hello\n");
    auto path =
        fake.program().parent_path().string() + ":" + platform::env::get("PATH").value_or("");
    Run result;
    result.outcome =
        binary::korvel(home, {"run", "-m", "claude/opus:high", "read note.txt"}, std::nullopt,
                       {{"CLAUDE_EXECUTABLE", "claude"}, {"PATH", path}, {"CLAUDECODE", "1"}});
    for (auto& entry : fake.log())
        result.runs[entry["pid"].get<int>()].push_back(entry);
    return result;
}

// The runs that were asked for an answer, in order, each as its start entry and its input.
std::vector<std::pair<json, std::vector<json>>> queries(const Run& result) {
    std::vector<std::pair<json, std::vector<json>>> found;
    for (const auto& [pid, entries] : result.runs) {
        std::vector<json> input;
        bool asked = false;
        for (const auto& entry : entries)
            if (entry.contains("in")) {
                input.push_back(entry["in"]);
                asked = asked || entry["in"].value("shouldQuery", false);
            }
        if (asked) found.emplace_back(entries.front(), std::move(input));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first["at"] < b.first["at"]; });
    return found;
}

TEST(RunClaudeBinary, AToolCallIsRunByTheAgentAndReplayed) {
    binary::Home home;
    claude::tests::Fake fake(json{{"catalog", catalog}, {"answers", answers}});
    auto result = run(fake, home);
    ASSERT_EQ(result.outcome.status, 0) << result.outcome.err;
    EXPECT_EQ(result.outcome.out, "The note says hello.\n");

    auto asked = queries(result);
    ASSERT_EQ(asked.size(), 2U);
    const auto& [start, input] = asked[0];
    auto argv = start["argv"].get<std::vector<std::string>>();
    EXPECT_EQ(argv, claude::protocol::arguments(true, claude::protocol::Model{"opus", "high"}));
    EXPECT_THAT(argv, Contains("--model=opus"));
    EXPECT_THAT(argv, Contains("--effort=high"));
    EXPECT_EQ(start["env"]["DISABLE_AUTOUPDATER"], "1");
    EXPECT_FALSE(start["env"].contains("CLAUDECODE"));
    EXPECT_NE(start["cwd"], home.work().string());
    EXPECT_EQ(input.at(1)["uuid"], "00000000-0000-4000-8000-000000000001");

    // The second invocation replays the call and the result of running it.
    std::string replayed;
    for (const auto& line : asked[1].second)
        if (line["type"] == "user" || line["type"] == "assistant") replayed += line.dump() + "\n";
    EXPECT_NE(replayed.find(R"("name":"mcp__korvel__fs_read")"), std::string::npos) << replayed;
    EXPECT_NE(replayed.find(R"("tool_use_id":"toolu_1")"), std::string::npos) << replayed;
    EXPECT_NE(replayed.find("hello"), std::string::npos) << replayed;
    EXPECT_EQ(replayed.find("is_error"), std::string::npos) << replayed;
}

TEST(RunClaudeBinary, RefusesAnOldClaudeCodeAndAMissingLogin) {
    struct Case {
        json script;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {{{"version", "2.1.279"}},
              "Error: claude: Claude Code 2.1.280 or newer in the 2.x series is required (reported "
              "`2.1.279`)\n"},
             {{{"logged_in", false}},
              "Error: claude: not logged in (run `korvel auth login --provider claude`)\n"}}) {
        binary::Home home;
        claude::tests::Fake fake(c.script);
        auto result = run(fake, home);
        EXPECT_NE(result.outcome.status, 0);
        EXPECT_EQ(result.outcome.err, c.error);
        EXPECT_TRUE(queries(result).empty());
    }
}

}  // namespace
