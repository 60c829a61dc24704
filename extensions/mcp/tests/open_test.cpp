#include "extensions/mcp/transport/open.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "extensions/mcp/tests/fake_http.hpp"
#include "platform/env.hpp"

namespace mcp::transport {
namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpOAuth;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using nlohmann::json;
using tests::FakeHttp;

McpServer http_server(std::string url, std::map<std::string, std::string> headers,
                      std::optional<McpCredential> credential) {
    return {"docs",
            McpTransport::Http{std::move(url), std::move(headers)},
            core::store::mcp::ProtocolEra::Auto,
            {10, 0},
            std::move(credential)};
}

Call ping() {
    return Call{{}, {10, 0}, nullptr, "ping"};
}

// The port of the fake's URL.
std::string port_of(const FakeHttp& fake) {
    std::string url = fake.url();
    auto colon = url.rfind(':') + 1;
    return url.substr(colon, url.find('/', colon) - colon);
}

TEST(Open, ACredentialForAnotherUrlSendsNothing) {
    FakeHttp fake;
    std::string resource = "http://127.0.0.1:" + port_of(fake);  // no path: another resource
    for (auto credential :
         {McpCredential(McpCredential::Bearer{resource, "tok"}),
          McpCredential(McpOAuth{.resource = "http://localhost:1/mcp", .access_token = "tok"})}) {
        auto opened = open(http_server(fake.url(), {}, credential), {2, 0});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), "the credential was issued for another MCP server URL");
    }
    EXPECT_TRUE(fake.received().empty());

    auto unparsable = open(
        http_server("http://[::1/mcp?key=1", {}, McpCredential::Bearer{"http://[::1]/mcp", "tok"}),
        {2, 0});
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().display(),
              "invalid MCP server URL `http://[::1/mcp?\u2026`: bad IPv6 address");
}

// The URL parser would read the URL only up to the NUL and contact what stands before it.
TEST(Open, AUrlHoldingNulIsRefusedAndNothingSent) {
    FakeHttp fake;
    const std::string nul(1, '\0');
    std::string url = fake.url() + nul + "x";
    std::string resource = fake.url();
    for (auto credential : {std::optional<McpCredential>(),
                            std::optional<McpCredential>(McpCredential::Bearer{resource, "tok"})}) {
        auto opened = open(http_server(url, {}, credential), {2, 0});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(),
                  "MCP server URL `" + fake.url() + "\\u{0}x` contains a NUL byte");
    }
    auto query = open(http_server(fake.url() + "?key=a" + nul, {}, std::nullopt), {2, 0});
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().display(),
              "MCP server URL `" + fake.url() + "?\u2026` contains a NUL byte");
    EXPECT_TRUE(fake.received().empty());
}

TEST(Open, AMatchingCredentialBecomesTheOnlyAuthorization) {
    FakeHttp fake;
    // The resource is the normalised URL; the configured one may differ in case.
    std::string typed = "HTTP://127.0.0.1:" + port_of(fake) + "/mcp";
    for (auto credential :
         {McpCredential(McpCredential::Bearer{fake.url(), "bearer-tok"}),
          McpCredential(McpOAuth{.resource = fake.url(), .access_token = "oauth-tok"})}) {
        auto opened =
            open(http_server(typed, {{"aUtHoRiZaTiOn", "Basic old"}, {"X-Other", "o"}}, credential),
                 {2, 0});
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_TRUE((*opened)->request(ping()));
    }
    auto received = fake.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_EQ(r.headers.count("Authorization"), 1u);
        EXPECT_EQ(r.header("X-Other"), "o");
    }
    EXPECT_EQ(received[0].header("Authorization"), "Bearer bearer-tok");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer oauth-tok");
}

TEST(Open, WithoutACredentialTheConfiguredHeadersStayAndAreExpanded) {
    FakeHttp fake;
    platform::env::set("KORVEL_T_OPEN_KEY", "from-env");
    auto opened = open(
        http_server(fake.url(), {{"Authorization", "Token ${KORVEL_T_OPEN_KEY}"}}, std::nullopt),
        {2, 0});
    platform::env::set("KORVEL_T_OPEN_KEY", std::nullopt);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE((*opened)->request(ping()));
    EXPECT_EQ(fake.received()[0].header("Authorization"), "Token from-env");
    EXPECT_EQ((*opened)->kind(), status::TransportKind::Http);
}

TEST(Open, AnUnsetVariableFailsBeforeAnyProcessStarts) {
    auto marker = std::filesystem::temp_directory_path() / "korvel-open-test-marker";
    std::filesystem::remove(marker);
    platform::env::set("KORVEL_T_OPEN_UNSET", std::nullopt);
    McpServer stdio{
        "local",
        McpTransport::Stdio{
            "sh", {"-c", "touch " + marker.string(), "${KORVEL_T_OPEN_UNSET}"}, {}, std::nullopt},
        core::store::mcp::ProtocolEra::Auto,
        {10, 0},
        std::nullopt};
    auto opened = open(stdio, {2, 0});
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().display(), testing::HasSubstr("KORVEL_T_OPEN_UNSET"));
    EXPECT_FALSE(std::filesystem::exists(marker));

    stdio.transport = McpTransport::Stdio{MCP_FAKE_SERVER, {"legacy"}, {}, std::nullopt};
    auto started = open(stdio, {2, 0});
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ((*started)->kind(), status::TransportKind::Stdio);
}

}  // namespace
}  // namespace mcp::transport
