#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bin/mcp/tests/saved_servers.hpp"
#include "bin/run/tests/binary.hpp"

namespace {

using binary::Home;
using binary::korvel;
using core::store::mcp::McpCredential;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using mcp_binary::no_proxy;
using mcp_binary::save;
using mcp_binary::stdio;
using mcp_binary::stored;
using ::testing::HasSubstr;
using ::testing::Not;

McpServer http(std::string name, std::string url) {
    return mcp_binary::http(std::move(name), std::move(url), 5000);
}

McpServer fake(std::string name) {
    return stdio(std::move(name), MCP_FAKE_SERVER, {"legacy"});
}

TEST(McpBinary, ListWithoutSavedServersGivesTheHint) {
    Home home;
    auto outcome = korvel(home, {"mcp", "list"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "No MCP servers are saved (add one with `korvel mcp add`, or find one with `korvel "
              "mcp search`)\n");
}

TEST(McpBinary, RowsArePaddedByCharactersInNameOrder) {
    Home home;
    save(home, {fake("files"), fake("\xc3\xa9"), fake("\xe4\xb8\xad")});
    auto outcome = korvel(home, {"mcp", "list"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "files  stdio  ok, 1 tool\n"
              "\xc3\xa9      stdio  ok, 1 tool\n"
              "\xe4\xb8\xad      stdio  ok, 1 tool\n");
    EXPECT_EQ(outcome.err, "");
}

TEST(McpBinary, RemoveThenTestNamesTheMissingServer) {
    Home home;
    save(home, {fake("files")});
    auto tested = korvel(home, {"mcp", "test", "files"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "files  stdio  ok, 1 tool\n");

    auto removed = korvel(home, {"mcp", "remove", "files"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "Removed MCP server `files`\n");
    for (const auto* command : {"remove", "test"}) {
        auto again = korvel(home, {"mcp", command, "files"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "Error: no saved MCP server named `files`\n");
    }
    auto listed = korvel(home, {"mcp", "list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_THAT(listed.err, ::testing::StartsWith("No MCP servers are saved ("));
}

TEST(McpBinary, FailuresAreReportedAfterTheirRowsAndCounted) {
    Home home;
    auto moved = http("moved", "http://127.0.0.1:9/new?key=${KORVEL_TEST_KEY}");
    moved.credential = McpCredential{McpCredential::Bearer{"http://127.0.0.1:9/old", "tok"}};
    auto keyed = http("keyed", "http://127.0.0.1:9/mcp?key=${KORVEL_TEST_KEY}");
    std::get<McpTransport::Http>(keyed.transport.kind).headers["X-Api-Key"] = "s3cret";
    save(home, {stdio("broken", "sh", {"-c", "echo boom >&2; exit 3"}), moved, keyed, fake("ok")});

    auto outcome = korvel(home, {"mcp", "list"}, std::nullopt, {{"KORVEL_TEST_KEY", "qs3cret"}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out,
              "broken  stdio  failed\n"
              "keyed   http   failed\n"
              "moved   http   auth required\n"
              "ok      stdio  ok, 1 tool\n");
    EXPECT_THAT(outcome.err,
                HasSubstr("MCP server `broken`: connection failed: `sh` exited (exit code: 3): "
                          "boom\n"));
    EXPECT_THAT(outcome.err,
                HasSubstr("MCP server `moved`: the server URL changed since authentication; run "
                          "`korvel mcp auth moved` to authenticate\n"));
    EXPECT_THAT(outcome.err, ::testing::EndsWith("Error: 3 MCP servers failed the check\n"));
    EXPECT_THAT(outcome.err + outcome.out, Not(HasSubstr("s3cret")));

    auto one = korvel(home, {"mcp", "test", "broken"});
    EXPECT_EQ(one.out, "broken  stdio  failed\n");
    EXPECT_THAT(one.err, ::testing::EndsWith("Error: 1 MCP server failed the check\n"));
}

TEST(McpBinary, AuthOfAStdioServerFailsBeforeAnyPrompt) {
    Home home;
    save(home, {fake("local")});
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"mcp", "auth", "local"},
          std::vector<std::string>{"mcp", "auth", "local", "--token"}}) {
        auto outcome = korvel(home, line, "tok\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  "Error: only HTTP MCP servers support authentication; use --env for local "
                  "servers\n");
    }
    auto missing = korvel(home, {"mcp", "auth", "nothere", "--token"}, "tok\n");
    EXPECT_EQ(missing.err, "Error: no saved MCP server named `nothere`\n");
}

// An MCP endpoint on 127.0.0.1 that refuses every request with 401.
class Refusing {
  public:
    Refusing() {
        server_.Post("/mcp", [](const httplib::Request&, httplib::Response& response) {
            response.status = 401;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Refusing() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/mcp", port_); }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(McpBinary, ARefusedTokenIsNotSaved) {
    Home home;
    Refusing server;
    auto demo = http("demo", server.url());
    demo.credential = McpCredential{McpCredential::Bearer{server.url(), "old-tok"}};
    save(home, {demo});
    const auto before = stored(home);
    ASSERT_THAT(before, HasSubstr("\"credential\":\"v1:"));

    auto refused = korvel(home, {"mcp", "auth", "demo", "--token"}, "new-tok\n", no_proxy);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Error: could not authenticate MCP server `demo`; the token was not saved\n");
    auto empty = korvel(home, {"mcp", "auth", "demo", "--token"}, "   \n", no_proxy);
    EXPECT_EQ(empty.err, "Error: the MCP token is empty\n");
    EXPECT_EQ(stored(home), before);
    EXPECT_THAT(refused.err + refused.out, Not(HasSubstr("new-tok")));
}

}  // namespace
