/*
 * Runs the same login against a server that this project did not write, started as a Node child
 * process with separate ports for the MCP endpoint and the authorization server. Discovery,
 * registration, redirect and exchange follow in that order, each needing the result before it, and
 * the token is finally tried on the MCP endpoint. Failures print the child's output where the
 * cause may lie there.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "bin/mcp/auth/oauth/discovery.hpp"
#include "bin/mcp/auth/oauth/oauth.hpp"
#include "extensions/mcp/tests/node_program.hpp"
#include "extensions/mcp/tests/peers.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/tcp.hpp"

// The login against the MCP TypeScript SDK's example server with its demo authorization server.
namespace korvel::mcp::auth::oauth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using ::mcp::tests::free_port;
using Node = ::mcp::tests::NodeProgram;

TEST(SdkExample, LogsInThroughItsDemoAuthorizationServer) {
    auto example = ::mcp::tests::peer(
        "@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
    if (!example) GTEST_SKIP() << ::mcp::tests::peers_missing;
    // Set before any client is created, so that a proxy configured in the environment does not
    // receive the loopback requests.
    platform::env::set("no_proxy", "127.0.0.1,localhost");
    auto mcp_port = free_port();
    auto auth_port = free_port();
    Node node({example->string(), "--oauth"}, {{"MCP_PORT", std::to_string(mcp_port)},
                                               {"MCP_AUTH_PORT", std::to_string(auth_port)}});
    // Both listeners have to be up before discovery, which needs the MCP endpoint and then the
    // issuer it names.
    ASSERT_TRUE(node.shows("Authorization Server listening")) << node.output();
    ASSERT_TRUE(node.shows("MCP Streamable HTTP Server listening")) << node.output();

    auto resource = fmt::format("http://localhost:{}/mcp", mcp_port);
    auto redirect = fmt::format("http://127.0.0.1:{}/auth/callback", free_port());
    auto metadata = discovery::discover(client().value(), secure_url(resource, "t").value());
    ASSERT_TRUE(metadata) << metadata.error().message() << "\n" << node.output();
    // This issuer ends in "/", unlike the fake's, and must be kept as it was published.
    EXPECT_EQ(metadata->issuer, fmt::format("http://localhost:{}/", auth_port));

    auto flow = begin(resource, redirect);
    ASSERT_TRUE(flow) << flow.error().message() << "\n" << node.output();
    // With "none" the client has no secret to present; PKCE ties the code to this login.
    EXPECT_EQ(flow->credential.token_endpoint_auth_method, "none");

    auto answer = flow->client.get(flow->authorization_url);
    ASSERT_TRUE(answer) << answer.error().chain();
    // The demo server approves without a sign-in page, so one GET yields the callback.
    ASSERT_EQ(answer->status(), 302) << node.output();
    std::string callback(answer->headers().find("Location").value_or(""));
    EXPECT_TRUE(callback.starts_with(redirect + "?")) << callback;

    // complete consumes the flow; nothing below may use it.
    auto credential = std::move(*flow).complete(callback);
    ASSERT_TRUE(credential) << credential.error().message() << "\n" << node.output();
    EXPECT_EQ(credential->scope, "mcp:tools");
    EXPECT_FALSE(credential->access_token.empty());

    // The token opens the MCP endpoint, which refused the discovery's first request.
    net::http::Request request{.method = "POST", .url = resource};
    // Streamable HTTP requires a POST to accept both JSON and an event stream.
    request.headers = {{"Authorization", "Bearer " + credential->access_token},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"}};
    // initialize opens a session, so no session header is needed.
    request.body =
        R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
        R"("clientInfo":{"name":"korvel","version":"0.0.87"},"protocolVersion":"2025-06-18"}})";
    auto http = net::http::Client::create({}).value();
    auto opened = http.send(request);
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_EQ(opened->status(), 200) << node.output();
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth
