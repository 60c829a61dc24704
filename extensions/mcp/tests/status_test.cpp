/*
 * Checks that a ServerStatus takes its name and transport kind from the configured server and
 * keeps the outcome it is given, and that kinds and warnings display as fixed text.
 */
#include <gtest/gtest.h>

#include "extensions/mcp/status.hpp"

namespace {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using mcp::status::Outcome;
using mcp::status::ServerStatus;
using mcp::status::TransportKind;

TEST(McpStatus, NamesTheKindOfTheServersTransport) {
    McpServer http{"docs", McpTransport::Http{"https://h/mcp", {}}, {}, {60, 0}, std::nullopt};
    McpServer child{
        "files", McpTransport::Stdio{"run", {}, {}, std::nullopt}, {}, {60, 0}, std::nullopt};

    ServerStatus remote(http, Outcome::AuthenticationRequired{"server responded with HTTP 401"});
    EXPECT_EQ(remote.name, "docs");
    EXPECT_EQ(mcp::status::display(remote.transport), "http");
    EXPECT_TRUE(std::holds_alternative<Outcome::AuthenticationRequired>(remote.outcome.kind));

    ServerStatus local(child, Outcome::Connected{"2025-11-25", {{"files_read", "Reads"}}, true});
    EXPECT_EQ(local.transport, TransportKind::Stdio);
    EXPECT_EQ(mcp::status::display(local.transport), "stdio");

    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((mcp::status::Warning{"docs", "boom"}.display()), "MCP server `docs`: boom");
}

}  // namespace
