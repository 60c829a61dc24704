#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "bin/run/tests/run_fixture.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using nlohmann::json;

const std::string model = "anthropic/claude-test:default";

struct Fixture : run_fixture::Fixture {
    // A configuration whose one server runs `script` in sh.
    std::string config(const std::string& name, const std::string& script) const {
        return json{{"mcpServers", {{name, {{"command", "sh"}, {"args", {"-c", script}}}}}}}.dump();
    }
};

TEST(RunMcp, ARemoteToolIsCalledAndItsServerEndsWithKorvel) {
    auto everything = mcp::tests::server_everything();
    if (!everything) GTEST_SKIP() << mcp::tests::peers_missing;
    Fixture fixture;
    auto pid = fixture.home.root / "server.pid";
    fixture.home.write(
        "cfg.json", fixture.config("everything", "echo $$ > '" + pid.string() + "'; exec node '" +
                                                     everything->string() + "' stdio"));
    fixture.api.on_messages(
        fake::stream_of(answers::tool_call("toolu_1", "everything_echo", {{"message", "hi"}})));
    fixture.api.on_messages(fake::stream_of(answers::text({"Echoed."})));
    auto outcome = fixture.run(
        {"run", "--mcp-config", (fixture.home.root / "cfg.json").string(), "-m", model, "echo hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Echoed.\n");

    auto requests = fixture.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> tools;
    for (const auto& tool : requests[0]["tools"])
        tools.push_back(tool["name"]);
    EXPECT_NE(std::find(tools.begin(), tools.end(), "mcp_read_resource"), tools.end());
    EXPECT_NE(std::find(tools.begin(), tools.end(), "everything_echo"), tools.end());
    EXPECT_NE(requests[1].dump().find("Echo: hi"), std::string::npos);

    std::string server;
    std::ifstream(pid) >> server;
    ASSERT_FALSE(server.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + server)) << "the server outlived korvel";
}

TEST(RunMcp, AnUnapprovedWorkspaceServerIsNotStarted) {
    Fixture fixture;
    auto marker = fixture.home.root / "marker";
    fixture.home.write("work/.mcp.json",
                       fixture.config("marker", "touch '" + marker.string() + "'"));
    fixture.api.on_messages(fake::stream_of(answers::text({"Fine."})));
    auto skipped = fixture.run({"run", "-m", model, "hello"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("Warning: MCP server `marker`: not started: its entry in the "
                               "workspace's .mcp.json is not approved (approve it in the "
                               "interactive mode, or pass the file with --mcp-config)"),
              std::string::npos)
        << skipped.err;
    EXPECT_FALSE(std::filesystem::exists(marker));

    fixture.api.on_messages(fake::stream_of(answers::text({"Fine."})));
    auto given = fixture.run({"run", "--mcp-config", (fixture.home.work() / ".mcp.json").string(),
                              "-m", model, "hello"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(std::filesystem::exists(marker)) << given.err;
}

}  // namespace
