/*
 * Runs the login against an authorization server on loopback that lives inside the test process. A
 * test adjusts the fake's documents or answers first, because begin reads them when it discovers
 * and registers, then fetches the authorization URL to get the callback and hands that to
 * complete, which trades the code for a credential. What the fake recorded is read back through
 * seen() after the calls under test. Errors that pass through the fixture helpers are also
 * searched for the fake's secrets, so a message that quotes a token or client secret fails the
 * test that provoked it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "bin/mcp/auth/oauth/oauth.hpp"
#include "bin/mcp/auth/oauth/tests/fake_authorization_server.hpp"
#include "providers/common/form.hpp"

namespace korvel::mcp::auth::oauth {
namespace {

using core::store::mcp::McpOAuth;
using Answer = oauth_fake::AuthorizationServer::Answer;

// Searches the message for the whole text of the fake's secrets; on a hit the failure prints the
// message itself.
void expect_no_secret(const std::string& message) {
    for (const auto& secret : oauth_fake::secrets)
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

// Gives a test its own server, so changed metadata and recorded requests do not carry over to the
// next test. The redirect address needs no listener: the callback is read from a Location header
// and never fetched.
class Login : public ::testing::Test {
  protected:
    // Returns the result unopened so that a test can assert on the flow or on the error. Calling
    // it again repeats discovery, which is how a test sees metadata it changed in between.
    core::Result<Flow> started() {
        auto flow = begin(fake_.url("/mcp"), redirect_);
        if (!flow) expect_no_secret(flow.error().message());
        return flow;
    }
    // The callback that the fake's authorization endpoint redirects the browser to.
    std::string authorized(const Flow& flow) {
        // The flow's own client must hand back the 302 instead of following it, since the Location
        // header is the callback.
        auto response = flow.client.get(flow.authorization_url);
        EXPECT_TRUE(response);
        EXPECT_EQ(response->status(), 302);
        return std::string(response->headers().find("Location").value_or(""));
    }
    // Folds both outcomes into one string, the access token or the error message, so a table can
    // compare them directly. complete runs on a temporary copy, which leaves the flow usable for
    // the next callback.
    std::string completed(const Flow& flow, const std::string& callback) {
        auto credential = Flow(flow).complete(callback);
        if (!credential) {
            expect_no_secret(credential.error().message());
            return credential.error().message();
        }
        return credential->access_token;
    }

    oauth_fake::AuthorizationServer fake_;
    std::string redirect_ = "http://127.0.0.1:4567/auth/callback";
};

TEST(Random, GivesFortyThreeUrlSafeCharacters) {
    auto a = random().value();
    auto b = random().value();
    // 43 characters is what 32 bytes take in unpadded base64url: 256 bits / 6 bits per character,
    // rounded up.
    EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{43}"))) << a;
    EXPECT_NE(a, b);
}

TEST_F(Login, BuildsTheAuthorizationUrl) {
    auto flow = started().value();
    auto resource = provider_common::form::encode(fake_.url("/mcp"));
    std::regex expected(
        fake_.url("/authorize") +
        R"(\?response_type=code&client_id=client-1&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A4567%2Fauth%2Fcallback)"
        R"(&state=([A-Za-z0-9_-]{43})&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256&resource=)" +
        std::regex_replace(resource, std::regex(R"([.+])"), R"(\$&)") + "&scope=mcp%3Aread");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(flow.authorization_url, match, expected))
        << flow.authorization_url;
    EXPECT_EQ(match[1], flow.state);
    // The state travels in the URL and comes back in the callback, while the verifier has to stay
    // out of both until the token request.
    EXPECT_NE(flow.state, flow.code_verifier);
    EXPECT_EQ(flow.credential.client_id, "client-1");
    EXPECT_EQ(flow.credential.token_endpoint_auth_method, "client_secret_basic");
    EXPECT_EQ(flow.credential.scope, "mcp:read");
    EXPECT_EQ(flow.credential.issuer, fake_.url());

    // Without a selected scope the parameter is left out.
    fake_.resource_.erase("scopes_supported");
    // The server's own scope list is filled in while the resource's is gone, which shows that the
    // former is no substitute for the latter.
    fake_.metadata_["scopes_supported"] = {"mcp:read"};
    auto unscoped = started().value();
    EXPECT_THAT(unscoped.authorization_url, testing::Not(testing::HasSubstr("scope=")));
    EXPECT_THAT(unscoped.authorization_url, testing::EndsWith(resource));
}

TEST_F(Login, CompletesWithTheCodeAndTheVerifier) {
    auto flow = started().value();
    auto callback = authorized(flow);
    // A callback pasted with surrounding spaces or a line break is still accepted.
    auto credential = Flow(flow).complete("  " + callback + "\n").value();
    auto seen = fake_.seen();
    EXPECT_TRUE(seen.verifier_matched) << "the challenge is the SHA-256 of the verifier's text";
    EXPECT_EQ(seen.token_form["code"], "code-Xyz789");
    EXPECT_EQ(seen.token_form["grant_type"], "authorization_code");
    EXPECT_EQ(seen.token_form["redirect_uri"], redirect_);
    EXPECT_EQ(seen.token_form["resource"], fake_.url("/mcp"));
    EXPECT_EQ(credential.access_token, "access-Tok3n");
    EXPECT_EQ(credential.refresh_token, "refresh-Tok3n");
    EXPECT_EQ(credential.scope, "mcp:read");
    // The credential keeps the client secret and token endpoint because a later refresh works from
    // the saved credential without discovery.
    EXPECT_EQ(credential.client_secret, "s3cr:t+Secret");
    EXPECT_EQ(credential.token_endpoint, fake_.url("/token"));
    ASSERT_TRUE(credential.expires_at);

    // The token opens the protected endpoint.
    net::http::Request request{.url = fake_.url("/mcp")};
    request.headers.add("Authorization", "Bearer " + credential.access_token);
    auto http = net::http::Client::create({}).value();
    EXPECT_EQ(http.send(request).value().status(), 200);
}

TEST_F(Login, ChecksTheCallbackInOrder) {
    // Must be set before started(), which discovers the metadata. With it a callback without iss
    // is an error.
    fake_.metadata_["authorization_response_iss_parameter_supported"] = true;
    auto flow = started().value();
    auto iss = provider_common::form::encode(fake_.url());
    auto at = [&](std::string query) { return "http://127.0.0.1:4567/auth/callback" + query; };
    auto good = "state=" + flow.state + "&iss=" + iss;
    const std::string origin =
        "OAuth callback does not match the registered redirect origin and path";
    const std::string state = "OAuth callback state does not match this login";
    struct Case {
        std::string callback;
        std::string outcome;
    };
    // Several callbacks have more than one defect, and the outcome names the check that comes
    // first: URL form, origin and path, duplicates, state, issuer, the error parameter, then the
    // code. So error=access_denied with a wrong state reports the state, as that error belongs to
    // no known login. The issuer is compared exactly: a trailing %2F is enough to fail. An error
    // value that equals a secret is dropped from the message, "+++" decodes to blanks and counts
    // as no code, and an unknown parameter is ignored.
    const Case cases[] = {
        {"http://127.0.0.1:4568/auth/callback?" + good + "&code=c", origin},
        {at("/?") + good + "&code=c", origin},
        {"http://localhost:4567/auth/callback?" + good + "&code=c", origin},
        {"http://127.0.0.1:4567/auth/callback#x",
         "OAuth callback URL must use HTTPS (or loopback HTTP), without userinfo or a fragment"},
        {at("?") + good + "&code=c&code=d", "OAuth callback contains duplicate parameters"},
        {at("?x=1&x=1&state=wrong"), "OAuth callback contains duplicate parameters"},
        {at(""), state},
        {at("?error=access_denied&state=wrong"), state},
        {at("?state=" + flow.state + "&iss=" + iss + "%2F&code=c"),
         "OAuth callback issuer does not match discovery"},
        {at("?state=" + flow.state + "&code=c"),
         "OAuth callback is missing the advertised issuer parameter"},
        {at("?") + good + "&error=access_denied", "OAuth authorization failed: access_denied"},
        {at("?") + good + "&error=code-Xyz789&code=c", "OAuth authorization failed"},
        {at("?") + good, "OAuth callback has no authorization code"},
        {at("?") + good + "&code=+++", "OAuth callback has no authorization code"},
        {at("?") + good + "&code=code-Xyz789&extra=1", "access-Tok3n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(completed(flow, c.callback), c.outcome) << c.callback;
    // Of the 15 callbacks the last alone reaches the token endpoint; the 14 refused ones spend no
    // code.
    EXPECT_EQ(fake_.seen().code_grants, 1);
}

TEST_F(Login, RefusesBadInputsBeforeAnyRequest) {
    struct Case {
        std::string resource;
        std::string redirect;
        std::string message;
    };
    const std::string redirect = "OAuth redirect URI must be a loopback URL without a query";
    // The two example.com redirects fail different checks: with https the URL form is accepted but
    // the host is not loopback, with http the form itself is refused.
    const Case cases[] = {
        {fake_.url("/mcp"), "http://127.0.0.1:4567/auth/callback?x=1", redirect},
        {fake_.url("/mcp"), "https://example.com/auth/callback", redirect},
        {fake_.url("/mcp"), "http://example.com/auth/callback",
         "OAuth redirect URI must use HTTPS (or loopback HTTP), without userinfo or a fragment"},
        {"http://example.com/mcp", redirect_,
         "MCP resource must use HTTPS (or loopback HTTP), without userinfo or a fragment"},
    };
    for (const auto& c : cases) {
        auto flow = begin(c.resource, c.redirect);
        EXPECT_EQ(flow ? std::string("started") : flow.error().message(), c.message);
    }
    // No recorded path means that both addresses were checked before discovery began.
    EXPECT_TRUE(fake_.seen().paths.empty());
}

TEST_F(Login, KeepsOtherQueryParametersOfTheAuthorizationEndpoint) {
    fake_.metadata_["authorization_endpoint"] = fake_.url("/authorize?tenant=a+b");
    auto flow = started().value();
    // The existing query is kept byte for byte, "a+b" included, and the login's parameters follow
    // after "&".
    EXPECT_THAT(flow.authorization_url,
                testing::StartsWith(fake_.url("/authorize?tenant=a+b&response_type=code&")));
    // %61 is "a", so the name decodes to "state": reserved names are compared after decoding.
    fake_.metadata_["authorization_endpoint"] = fake_.url("/authorize?st%61te=x");
    EXPECT_EQ(started().error().message(),
              "OAuth authorization endpoint contains reserved query parameters");
}

TEST_F(Login, RefreshesWithTheSavedClient) {
    McpOAuth saved{.resource = fake_.url("/mcp"),
                   .access_token = "old",
                   .refresh_token = "refresh-Tok3n",
                   .client_id = "client-1",
                   .client_secret = "s3cr:t+Secret",
                   .issuer = fake_.url(),
                   .token_endpoint = fake_.url("/token"),
                   .scope = "mcp:read",
                   .token_endpoint_auth_method = "client_secret_post"};
    // The answer has neither refresh token nor scope, so the renewed credential must keep the
    // saved ones.
    fake_.token_answer = Answer{200, {{"access_token", "renewed"}, {"token_type", "bearer"}}};
    auto renewed = refresh(saved).value();
    auto seen = fake_.seen();
    EXPECT_EQ(seen.refresh_grants, 1);
    // client_secret_post puts the client's credentials in the body, form-encoded: ":" becomes %3A
    // and "+" becomes %2B.
    EXPECT_EQ(seen.token_body,
              "grant_type=refresh_token&refresh_token=refresh-Tok3n&scope=mcp%3Aread&resource=" +
                  provider_common::form::encode(fake_.url("/mcp")) +
                  "&client_id=client-1&client_secret=s3cr%3At%2BSecret");
    EXPECT_EQ(renewed.access_token, "renewed");
    EXPECT_EQ(renewed.refresh_token, "refresh-Tok3n");
    EXPECT_EQ(renewed.scope, "mcp:read");
    EXPECT_TRUE(seen.paths == std::vector<std::string>{"POST /token"}) << "no discovery again";

    // A blank refresh token is treated like an absent one.
    for (std::optional<std::string> token :
         {std::optional<std::string>(), std::optional<std::string>(" ")}) {
        auto without = saved;
        without.refresh_token = token;
        EXPECT_EQ(refresh(without).error().message(),
                  "OAuth token cannot be refreshed; sign in again");
    }
    // The saved resource passes the same URL rule again on refresh, since it comes from storage
    // and not from begin.
    auto moved = saved;
    moved.resource = "http://example.com/mcp";
    EXPECT_EQ(
        refresh(moved).error().message(),
        "saved MCP resource must use HTTPS (or loopback HTTP), without userinfo or a fragment");
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth
