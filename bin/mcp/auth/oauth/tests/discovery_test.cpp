/*
 * Tests the URL lists, the scope choice and the metadata checks as plain functions, then whole
 * discovery runs against a fake authorization server on loopback. The fixture gives each test its
 * own server; a test edits the served documents, runs discover() through outcome() and compares a
 * one-line result. Some tests also compare the requested paths in order. That record grows for as
 * long as the server lives, so those tests run discovery just once before they read it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bin/mcp/auth/oauth/discovery.hpp"
#include "bin/mcp/auth/oauth/scope.hpp"
#include "bin/mcp/auth/oauth/tests/fake_authorization_server.hpp"
#include "platform/tcp.hpp"

namespace korvel::mcp::auth::oauth::discovery {
namespace {

using Strings = std::vector<std::string>;

Url url(std::string_view text) {
    return secure_url(text, "test").value();
}

// Turns the URLs into strings, so that a failed comparison prints readable lists.
Strings texts(const std::vector<Url>& urls) {
    Strings out;
    for (const auto& u : urls)
        out.push_back(u.text());
    return out;
}

TEST(WellKnown, ListsOfAnEndpointAndAnIssuer) {
    struct Case {
        std::string path;
        Strings resource;  // with and without the path
        Strings issuer;
    };
    const std::string h = "https://h:8443";
    // The well-known part goes between host and path; for an issuer with a path, a third form puts
    // it after the path. "/tenant/" keeps its final slash in the inserted forms but loses it in
    // the appended one. For "/" both resource forms are the same URL, and the issuer has two
    // candidates instead of three.
    const Case cases[] = {
        {"/mcp",
         {h + "/.well-known/oauth-protected-resource/mcp",
          h + "/.well-known/oauth-protected-resource"},
         {h + "/.well-known/oauth-authorization-server/mcp",
          h + "/.well-known/openid-configuration/mcp",
          h + "/mcp/.well-known/openid-configuration"}},
        {"/",
         {h + "/.well-known/oauth-protected-resource", h + "/.well-known/oauth-protected-resource"},
         {h + "/.well-known/oauth-authorization-server", h + "/.well-known/openid-configuration"}},
        {"/tenant",
         {h + "/.well-known/oauth-protected-resource/tenant",
          h + "/.well-known/oauth-protected-resource"},
         {h + "/.well-known/oauth-authorization-server/tenant",
          h + "/.well-known/openid-configuration/tenant",
          h + "/tenant/.well-known/openid-configuration"}},
        {"/tenant/",
         {h + "/.well-known/oauth-protected-resource/tenant/",
          h + "/.well-known/oauth-protected-resource"},
         {h + "/.well-known/oauth-authorization-server/tenant/",
          h + "/.well-known/openid-configuration/tenant/",
          h + "/tenant/.well-known/openid-configuration"}},
    };
    for (const auto& c : cases) {
        // The query is there to show that it does not reach the well-known URLs.
        auto endpoint = url(h + c.path + "?q=1");
        Strings resource{well_known(endpoint, "oauth-protected-resource", true).text(),
                         well_known(endpoint, "oauth-protected-resource", false).text()};
        EXPECT_EQ(resource, c.resource) << c.path;
        EXPECT_EQ(texts(issuer_candidates(url(h + c.path))), c.issuer) << c.path;
    }
}

TEST(SelectScope, FollowsTheChallengeTheResourceAndTheServer) {
    using List = std::optional<Strings>;
    struct Case {
        std::optional<std::string> challenge;
        List resource;
        List server;
        std::string outcome;  // the scope, "-" for none, or the message
    };
    const std::string unsupported =
        "OAuth requested scopes are not supported by the discovered metadata";
    // "read read" shrinks to "read". "write" fails although no server list is given, because a
    // scope from the challenge must also be in the resource's list. An empty resource list gives
    // "-" even though the server offers "openid", and an empty server list refuses "read".
    const Case cases[] = {
        {std::nullopt, Strings{"read", "write"}, std::nullopt, "read write"},
        {std::nullopt, Strings{"read", "write"}, Strings{"read"}, unsupported},
        {"read read", Strings{"read", "write"}, std::nullopt, "read"},
        {"write", Strings{"read"}, std::nullopt, unsupported},
        {std::nullopt, std::nullopt, Strings{"openid", "email", "offline_access"},
         "openid offline_access"},
        {std::nullopt, std::nullopt, std::nullopt, "-"},
        {"", std::nullopt, std::nullopt, "invalid OAuth scope"},
        {"a  b", std::nullopt, std::nullopt, "invalid OAuth scope"},
        {std::nullopt, Strings{}, Strings{"openid"}, "-"},
        {std::nullopt, Strings{"a b"}, std::nullopt, "invalid OAuth scope metadata"},
        {std::nullopt, Strings{"a\"b"}, std::nullopt, "invalid OAuth scope"},
        {"read", std::nullopt, Strings{}, unsupported},
    };
    for (const auto& c : cases) {
        auto scope = select_scope(c.challenge, c.resource, c.server);
        EXPECT_EQ(scope ? scope->value_or("-") : scope.error().message(), c.outcome)
            << c.challenge.value_or("(none)");
    }
}

// The smallest metadata that passes: the optional lists are left out, which validate accepts. Each
// check starts again from this and spoils one thing, so the message can be traced to that field.
Metadata valid() {
    return {.issuer = "https://as.example/",
            .authorization_endpoint = "https://as.example/authorize",
            .token_endpoint = "https://as.example/token"};
}

TEST(Validate, RefusesMetadataThatExcludesTheFlow) {
    auto message = [](Metadata m) {
        auto checked = validate(m);
        return checked ? std::string("ok") : checked.error().message();
    };
    EXPECT_EQ(message(valid()), "ok");
    auto m = valid();
    // An empty list is refused, unlike the missing one in valid().
    m.code_challenge_methods_supported = Strings{};
    EXPECT_EQ(message(m), "OAuth server does not support PKCE S256; use --token instead");
    m = valid();
    // S256 next to "plain" is enough for the PKCE check, so the failure comes from the response
    // types.
    m.code_challenge_methods_supported = Strings{"plain", "S256"};
    m.response_types_supported = Strings{"token"};
    EXPECT_EQ(message(m),
              "OAuth server does not support authorization code responses; use --token instead");
    m = valid();
    m.grant_types_supported = Strings{"refresh_token"};
    EXPECT_EQ(message(m),
              "OAuth server does not support authorization code grants; use --token instead");
    m = valid();
    m.token_endpoint_auth_methods_supported = Strings{"private_key_jwt"};
    EXPECT_EQ(
        message(m),
        "OAuth server requires an unsupported client authentication method; use --token instead");
    m = valid();
    // Plain HTTP is allowed for loopback hosts only, and this host is not one.
    m.token_endpoint = "http://as.example/token";
    EXPECT_EQ(
        message(m),
        "OAuth token endpoint must use HTTPS (or loopback HTTP), without userinfo or a fragment");
    m = valid();
    m.issuer = "https://as.example/?tenant=1";
    EXPECT_EQ(message(m), "OAuth issuer URL must not have a query");
}

class Discovery : public ::testing::Test {
  protected:
    // Gives the issuer and scope on success, with "-" for no scope, or else the error message. It
    // can be called again after a change to the served documents, since each call runs discovery
    // from the start.
    std::string outcome() {
        auto found = discover(http_, url(fake_.url("/mcp")));
        if (!found) return found.error().message();
        return fmt::format("{} scope={}", found->issuer, found->scope.value_or("-"));
    }

    // Declared before http_, so the server's constructor has set no_proxy in the environment by
    // the time the client is made.
    oauth_fake::AuthorizationServer fake_;
    Client http_ = client().value();
};

TEST_F(Discovery, FindsTheAuthorizationServerOfTheProtectedResource) {
    // The default challenge carries no scope, so "mcp:read" comes from the resource metadata; the
    // server lists it too, which the choice requires.
    EXPECT_EQ(outcome(), fake_.url() + " scope=mcp:read");
    EXPECT_THAT(fake_.seen().paths,
                testing::ElementsAre("GET /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                     "GET /.well-known/oauth-authorization-server"));
}

TEST(DiscoveryFailure, NoAnswerToTheFirstRequestEndsIt) {
    std::string endpoint;
    {
        // The block closes the listener, so the port in the URL refuses the connection.
        auto listener = platform::tcp::Listener::loopback().value();
        endpoint = fmt::format("http://127.0.0.1:{}/mcp", listener.port());
    }
    auto found = discover(client().value(), url(endpoint));
    EXPECT_EQ(found ? std::string("found") : found.error().message(),
              "MCP OAuth discovery HTTP request failed");
}

TEST_F(Discovery, TheFirstAnswerIsReleasedAfterItsHeaders) {
    // The endpoint now answers 200 with a stream that has no end of its own, still carrying the
    // challenge header. Discovery can finish only if it drops that answer without reading its body
    // to the end.
    fake_.endless_stream = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(), fake_.url() + " scope=mcp:read");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Discovery, RequestsEachUrlOnceAndAtMostSeven) {
    // Every location but the last fails, and the issuer publishes nothing.
    fake_.overrides["/.well-known/oauth-protected-resource/mcp"] = {500, {}};
    // This location is not in the well-known list, which adds one request to the longest path.
    fake_.challenges = {fmt::format(R"(Bearer resource_metadata="{}")", fake_.url("/custom"))};
    fake_.overrides["/custom"] = {500, {}};
    // The third location works and names an issuer with a path. The fake has no routes for that
    // issuer, so its three candidates fail as well: one request to the endpoint, three for the
    // resource and three for the issuer make seven.
    fake_.overrides["/.well-known/oauth-protected-resource"] = {
        200, {{"resource", fake_.url("/mcp")}, {"authorization_servers", {fake_.url("/tenant")}}}};
    EXPECT_EQ(
        outcome(),
        "OAuth authorization server does not publish supported metadata; use --token instead");
    auto last = fake_.seen().paths;
    EXPECT_THAT(last, testing::ElementsAre("GET /mcp", "GET /custom",
                                           "GET /.well-known/oauth-protected-resource/mcp",
                                           "GET /.well-known/oauth-protected-resource",
                                           "GET /.well-known/oauth-authorization-server/tenant",
                                           "GET /.well-known/openid-configuration/tenant",
                                           "GET /tenant/.well-known/openid-configuration"));
}

TEST_F(Discovery, ARepeatedLocationIsAskedForOnce) {
    // The challenge names the location that comes next in the list.
    fake_.overrides["/.well-known/oauth-protected-resource/mcp"] = {500, {}};
    // With the resource metadata lost, only the server's list is left. From that list only
    // "openid" and "offline_access" may be taken; the fake offers neither, so there is no scope.
    EXPECT_EQ(outcome(), fake_.url() + " scope=-");
    EXPECT_THAT(fake_.seen().paths,
                testing::ElementsAre("GET /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                     "GET /.well-known/oauth-protected-resource",
                                     "GET /.well-known/oauth-authorization-server"));
}

TEST_F(Discovery, ARootEndpointAsksForItsResourceMetadataOnce) {
    // Without a challenge the locations follow from the endpoint alone. For the path "/" the forms
    // with and without the path are one URL, which must be requested once. The fake does not serve
    // it, so discovery goes on to the origin.
    fake_.challenges = {};
    auto found = discover(http_, url(fake_.url("/")));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_THAT(fake_.seen().paths,
                testing::ElementsAre("GET /", "GET /.well-known/oauth-protected-resource",
                                     "GET /.well-known/oauth-authorization-server"));
}

TEST_F(Discovery, FallsBackToTheOriginWhateverTheResourceLocationsSaid) {
    fake_.overrides["/.well-known/oauth-protected-resource/mcp"] = {500, {}};
    EXPECT_EQ(outcome(), fake_.url() + " scope=-");
    // At the origin the issuer may be written with or without the final slash, and the result
    // keeps the spelling of the metadata.
    fake_.metadata_["issuer"] = fake_.url("/");
    EXPECT_EQ(outcome(), fake_.url("/") + " scope=-");
    // Any path beyond "/" makes it a different issuer from the origin.
    fake_.metadata_["issuer"] = fake_.url("/other");
    EXPECT_EQ(outcome(), "OAuth authorization metadata issuer does not match the resource origin");
    // No metadata at the origin: the resource location's failure is the one reported.
    fake_.overrides["/.well-known/oauth-authorization-server"] = {404, {}};
    fake_.overrides["/.well-known/openid-configuration"] = {404, {}};
    EXPECT_EQ(outcome(), "OAuth metadata discovery failed (HTTP 500)");
    // With 404 in place of 500 nothing is left to report as a failure, so the message says that
    // the server publishes no metadata.
    fake_.overrides["/.well-known/oauth-protected-resource/mcp"] = {404, {}};
    EXPECT_EQ(outcome(),
              "MCP server does not publish supported OAuth metadata; use --token instead");
}

TEST_F(Discovery, ComparesTheIssuerByteForByte) {
    // The listed issuer ends in a slash and the served metadata does not. Both lead to the same
    // metadata URL, so the document is found, and only the comparison of the strings fails.
    fake_.resource_["authorization_servers"] = {fake_.url("/")};
    EXPECT_EQ(outcome(),
              "OAuth authorization metadata issuer does not match the discovered issuer");
}

TEST_F(Discovery, RefusesUnusableDocuments) {
    struct Case {
        // Edits the served documents of one fresh server before its first request.
        std::function<void(oauth_fake::AuthorizationServer&)> change;
        std::string message;
    };
    // The null member is refused as invalid, not treated as missing. "mcp:write" is in the
    // server's list but not in the resource's, and a scope from the challenge needs both.
    const Case cases[] = {
        {[](auto& f) { f.resource_["resource"] = f.url("/mcp/"); },
         "OAuth protected resource metadata does not match the MCP endpoint"},
        {[](auto& f) { f.resource_["authorization_servers"] = nlohmann::json::array(); },
         "OAuth protected resource metadata has no authorization server; use --token instead"},
        {[](auto& f) { f.resource_["authorization_servers"] = {"http://example.com/"}; },
         "OAuth issuer must use HTTPS (or loopback HTTP), without userinfo or a fragment"},
        {[](auto& f) { f.metadata_["authorization_response_iss_parameter_supported"] = nullptr; },
         "invalid OAuth metadata discovery response"},
        {[](auto& f) { f.metadata_["code_challenge_methods_supported"] = nlohmann::json::array(); },
         "OAuth server does not support PKCE S256; use --token instead"},
        {[](auto& f) {
             f.challenges = {R"(Basic realm="x", Bearer resource_metadata="http://example.com/m")"};
         },
         "protected resource metadata must use HTTPS (or loopback HTTP), without userinfo or a "
         "fragment"},
        {[](auto& f) { f.challenges = {R"(Bearer scope="mcp:write")"}; },
         "OAuth requested scopes are not supported by the discovered metadata"},
    };
    for (const auto& c : cases) {
        // A new server for each row keeps one row's change and recorded paths out of the next; the
        // fixture supplies just the client.
        oauth_fake::AuthorizationServer fake;
        c.change(fake);
        auto found = discover(http_, url(fake.url("/mcp")));
        EXPECT_EQ(found ? std::string("found") : found.error().message(), c.message);
        // Picks the row whose challenge points to plain HTTP on another host. The one recorded
        // path is the first request to the endpoint, so the bad URL was refused before any further
        // request to the fake.
        if (c.message.starts_with("protected resource")) {
            EXPECT_EQ(fake.seen().paths.size(), 1u) << "nothing fetched after the challenge";
        }
    }
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth::discovery
