/*
 * Connects to a fake server run as a real child process, with the mode as its one argument, and
 * checks how the client gets past a discovery probe that brings no answer: by starting the child
 * again, or by giving up the wait at the probe limit.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "extensions/mcp/client.hpp"

// The client over the standard-I/O fake server: the fallbacks that only a real child shows.
namespace mcp::client {
namespace {

using namespace std::chrono_literals;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;

// The record's own time-out is 60 s, far above the 300 ms probe limit set below, so the elapsed
// time shows which of the two ended the wait.
McpServer fake(std::string mode, ProtocolEra era) {
    return {"fake",
            McpTransport::Stdio{MCP_FAKE_SERVER, {std::move(mode)}, {}, std::nullopt},
            era,
            {60, 0},
            std::nullopt};
}

TEST(StdioClient, AServerThatEndsOnTheProbeIsStartedAgainOnlyInEraAuto) {
    auto restarted = Client::connect(fake("discover-exit", ProtocolEra::Auto), {});
    ASSERT_TRUE(restarted) << restarted.error().display();
    EXPECT_EQ((*restarted)->protocol_version(), "2025-06-18");
    auto tools = (*restarted)->list_tools();
    ASSERT_TRUE(tools) << tools.error().display();
    EXPECT_EQ(tools->size(), 1u);

    // Era modern has no legacy handshake to fall back to, so the child's exit reaches the caller
    // as Closed.
    auto modern = Client::connect(fake("discover-exit", ProtocolEra::Modern), {});
    ASSERT_FALSE(modern);
    EXPECT_TRUE(std::holds_alternative<error::Error::Closed>(modern.error().kind))
        << modern.error().display();
}

TEST(StdioClient, AProbeLeftUnansweredFallsBackAfterTheProbeLimit) {
    auto started = std::chrono::steady_clock::now();
    auto client = Client::connect(fake("discover-silent", ProtocolEra::Auto),
                                  {.probe_timeout = core::Duration::from_millis(300)});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->protocol_version(), "2025-06-18");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s) << "the probe is cut to its limit, not the server's 60 s";
}

}  // namespace
}  // namespace mcp::client
