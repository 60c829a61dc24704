/*
 * Runs the stdio transport against a real Node server instead of the fake one. The fixture spawns
 * the process and completes the MCP handshake, so each test body starts with an initialised
 * connection. Tests then list tools, call one, or time the close.
 */
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/mcp/tests/peers.hpp"
#include "extensions/mcp/transport/stdio/stdio.hpp"

namespace mcp::transport::stdio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

Call call(std::string method, json params = nullptr) {
    return Call{{}, core::Duration::from_millis(30'000), std::move(params), std::move(method)};
}

class Everything : public testing::Test {
  protected:
    // When the server's script is not installed the test is skipped here, its body does not run
    // and `stdio` stays null.
    void SetUp() override {
        auto entry = tests::server_everything();
        if (!entry) GTEST_SKIP() << tests::peers_missing;
        auto started =
            Stdio::spawn("node", {entry->string(), "stdio"}, {{"FOO", "bar"}}, std::nullopt,
                         core::Duration::from_millis(60'000), core::Duration::from_millis(2000));
        ASSERT_TRUE(started) << started.error().display();
        stdio = std::move(*started);
        // its tools/list_changed notification comes before this answer, and is dropped
        auto init = stdio->request(
            call("initialize", {{"protocolVersion", "2025-06-18"},
                                {"capabilities", json::object()},
                                {"clientInfo", {{"name", "korvel"}, {"version", "0.0.87"}}}}));
        ASSERT_TRUE(init && init->has_value()) << (init ? "rpc error" : init.error().display());
        ASSERT_EQ((**init)["protocolVersion"], "2025-06-18");
        // Answering the server's own requests is turned on only once `initialize` has succeeded,
        // and before the server is told that the client is ready.
        stdio->answer_requests(true);
        ASSERT_TRUE(stdio->notify(call("notifications/initialized")));
    }

    // A reply has two layers: the outer one fails when the transport does, the inner one when the
    // server returns an RPC error. Either is recorded as a test failure and gives null JSON, so
    // the caller carries on and its own checks have to cope with null.
    json result(std::string method, json params = nullptr) {
        auto reply = stdio->request(call(std::move(method), std::move(params)));
        if (!reply) ADD_FAILURE() << reply.error().display();
        if (reply && !reply->has_value()) ADD_FAILURE() << reply->error().message;
        return reply && reply->has_value() ? **reply : json();
    }

    std::unique_ptr<Stdio> stdio;
};

TEST_F(Everything, ListsItsThirteenTools) {
    auto tools = result("tools/list");
    ASSERT_TRUE(tools["tools"].is_array());
    EXPECT_EQ(tools["tools"].size(), 13u);
    EXPECT_EQ(tools["tools"][0]["name"], "echo");
}

TEST_F(Everything, SeesTheEnvironmentAdditionsBesideTheInheritedOnes) {
    // The tool returns the server's environment as JSON inside a text block, hence the second
    // parse.
    auto answer = result("tools/call", {{"name", "get-env"}, {"arguments", json::object()}});
    auto environment = json::parse(answer["content"][0]["text"].get<std::string>());
    EXPECT_EQ(environment["FOO"], "bar");
    EXPECT_EQ(environment["PATH"], platform::env::get("PATH").value_or(""));
}

TEST_F(Everything, ClosingTakesAboutAsLongAsTheServerTakesToExit) {
    auto started = std::chrono::steady_clock::now();
    // Destroying the transport is what closes the connection and waits for the process, so the
    // reset is the step being timed.
    stdio.reset();
    auto took = std::chrono::steady_clock::now() - started;
    RecordProperty("close_ms", static_cast<int>(took / 1ms));
    EXPECT_LT(took, 1500ms);  // its own exit takes about 0.6 s; the grace is 2 s
}

}  // namespace
}  // namespace mcp::transport::stdio
