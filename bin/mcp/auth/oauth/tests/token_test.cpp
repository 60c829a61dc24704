/*
 * Tests the two requests that carry client credentials, dynamic registration and the token
 * request, one layer below the whole login. Discovery against the loopback server supplies the
 * metadata for registration, whereas token requests start from a hand-built context and skip
 * registration. A test sets the fake's answer before the call and compares the result or the exact
 * error text, then reads seen() for what was sent. The helpers check the errors they receive for
 * the fake's secrets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bin/mcp/auth/oauth/discovery.hpp"
#include "bin/mcp/auth/oauth/tests/fake_authorization_server.hpp"
#include "bin/mcp/auth/oauth/token.hpp"
#include "core/base64.hpp"

namespace korvel::mcp::auth::oauth::token {
namespace {

using core::store::mcp::McpOAuth;
using nlohmann::json;

// A whole secret found anywhere in the message fails the test, and the message is printed to show
// where it leaked.
void expect_no_secret(const std::string& message) {
    for (const auto& secret : oauth_fake::secrets)
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

// Holds one server and one client per test. The client is shared by discovery, registration and
// token requests.
class Token : public ::testing::Test {
  protected:
    // Discovers anew on each call, so it reflects changes made to the fake in the meantime.
    discovery::Metadata metadata() {
        auto found = discovery::discover(http_, secure_url(fake_.url("/mcp"), "t").value());
        EXPECT_TRUE(found) << found.error().message();
        return *found;
    }
    std::string registered() { return registered(metadata()); }
    // Joins client ID and authentication method into one string, or returns the error message, so
    // that tables can compare either. Taking the metadata as an argument lets a test edit it
    // without changing what the server publishes.
    std::string registered(const discovery::Metadata& with) {
        auto registration = register_client(http_, with, redirect_);
        if (!registration) {
            expect_no_secret(registration.error().message());
            return registration.error().message();
        }
        return fmt::format("{} {}", registration->client_id,
                           registration->token_endpoint_auth_method);
    }
    // The values are chosen to expose encoding mistakes: the ID has a space, the secret a ":" and
    // a "+". Two scopes leave room for an answer that grants fewer. There is no refresh token or
    // expiry until a test adds one.
    McpOAuth context(std::string method = "client_secret_basic") {
        return {.resource = fake_.url("/mcp"),
                .client_id = "client 1",
                .client_secret = "s3cr:t+Secret",
                .issuer = fake_.url(),
                .token_endpoint = fake_.url("/token"),
                .scope = "mcp:read mcp:write",
                .token_endpoint_auth_method = std::move(method)};
    }
    // The form is that of a code grant even when refresh is true; the flag changes how the answer
    // is judged, not what this helper sends.
    core::Result<McpOAuth> exchange(const McpOAuth& with, bool refresh = false) {
        auto result = request(
            http_, with, {{"grant_type", "authorization_code"}, {"code", "code-Xyz789"}}, refresh);
        if (!result) expect_no_secret(result.error().message());
        return result;
    }
    // Success is reported as "ok" without the token, since the tables using it ask just whether an
    // answer is accepted.
    std::string outcome(json answer, int status = 200) {
        fake_.token_answer = oauth_fake::AuthorizationServer::Answer{status, std::move(answer)};
        auto result = exchange(context());
        return result ? "ok" : result.error().message();
    }

    oauth_fake::AuthorizationServer fake_;
    Client http_ = client().value();
    std::string redirect_ = "http://127.0.0.1:4000/auth/callback";
};

TEST_F(Token, RegistersWithTheMethodTheServerAllows) {
    EXPECT_EQ(registered(), "client-1 client_secret_basic");
    // The JSON library writes object keys in sorted order, so the text can be compared whole.
    EXPECT_EQ(
        fake_.seen().registration.dump(),
        R"({"client_name":"Korvel","grant_types":["authorization_code","refresh_token"],)"
        R"("redirect_uris":["http://127.0.0.1:4000/auth/callback"],"response_types":["code"],)"
        R"("scope":"mcp:read","token_endpoint_auth_method":"client_secret_basic"})");
    struct Case {
        json methods;
        std::string outcome;
    };
    // null stands for metadata without the field, which by the discovery standard means
    // client_secret_basic. An empty array is different: the server lists no method, so
    // registration is refused. When "none" and client_secret_post are both offered, "none" wins.
    const Case cases[] = {
        {nullptr, "client-1 client_secret_basic"},
        {{"client_secret_post", "none"}, "client-1 none"},
        {{"client_secret_post"}, "client-1 client_secret_post"},
        {nlohmann::json::array(),
         "OAuth server requires an unsupported client authentication method; use --token instead"},
    };
    auto discovered = metadata();
    for (const auto& c : cases) {
        auto with = discovered;
        // Cleared first so that the null case really tests an absent field and not what discovery
        // found.
        with.token_endpoint_auth_methods_supported.reset();
        if (!c.methods.is_null()) with.token_endpoint_auth_methods_supported = c.methods;
        EXPECT_EQ(registered(with), c.outcome) << c.methods.dump();
    }
}

TEST_F(Token, ChecksTheRegistrationAnswer) {
    struct Case {
        int status;
        std::string_view body;
        std::string outcome;
    };
    const std::string method =
        "OAuth registration assigned an unsupported client authentication "
        "method; use --token instead";
    const std::string redirects = "OAuth registration returned different redirect URIs";
    // Without a method in the answer, a secret leads to client_secret_basic and a null secret to
    // "none". A secret sent along with "none" does no harm, but client_secret_post without one is
    // an error. Returned redirect URIs must be exactly the one registered: the same URI twice is
    // refused, as is another port. A blank client ID or one with a control character is invalid.
    // On HTTP 400 the error code is quoted but the description is not, as it may repeat a secret.
    const Case cases[] = {
        {201, R"({"client_id":"c","client_secret":"s3cr:t+Secret"})", "c client_secret_basic"},
        {201, R"({"client_id":"c","client_secret":null})", "c none"},
        {201, R"({"client_id":"c","token_endpoint_auth_method":"none","client_secret":"x"})",
         "c none"},
        {201,
         R"({"client_id":"c","redirect_uris":["http://127.0.0.1:4000/auth/callback",)"
         R"("http://127.0.0.1:4000/auth/callback"]})",
         redirects},
        {201, R"({"client_id":"c","redirect_uris":["http://127.0.0.1:4001/auth/callback"]})",
         redirects},
        {201, R"({"client_id":"  "})", "OAuth registration returned an invalid client ID"},
        {201, R"({"client_id":"c\u0001"})", "OAuth registration returned an invalid client ID"},
        {201, R"({"client_id":"c","token_endpoint_auth_method":"client_secret_post"})",
         "OAuth client authentication requires a valid registered client secret"},
        {201, R"({"client_id":"c","token_endpoint_auth_method":"private_key_jwt"})", method},
        {201, R"({"client_secret":"s3cr:t+Secret"})",
         "invalid OAuth client registration response; dynamic registration may be unsupported, use "
         "--token instead"},
        {400, R"({"error":"invalid_client_metadata","error_description":"s3cr:t+Secret"})",
         "OAuth client registration failed (HTTP 400): invalid_client_metadata; dynamic "
         "registration may be unsupported, use --token instead"},
    };
    for (const auto& c : cases) {
        // Set before registered(), which discovers again and then registers against this answer.
        fake_.registration_answer = {c.status, json::parse(c.body)};
        EXPECT_EQ(registered(), c.outcome) << c.body;
    }
    auto without = metadata();
    // Registration is optional for a server, so a missing endpoint needs its own message that
    // points to --token.
    without.registration_endpoint.reset();
    EXPECT_EQ(registered(without),
              "OAuth dynamic client registration is unsupported; use --token instead");
}

TEST_F(Token, AuthenticatesTheClientAsItsMethodSays) {
    ASSERT_TRUE(exchange(context("client_secret_basic")));
    auto seen = fake_.seen();
    // Form-encoded before the Base64: the ":" of the secret cannot end the user name.
    EXPECT_EQ(seen.token_authorization,
              "Basic " + core::base64::encode(std::string_view("client+1:s3cr%3At%2BSecret")));
    // With Basic the body has no client_id; the header alone identifies the client.
    EXPECT_EQ(seen.token_body,
              "grant_type=authorization_code&code=code-Xyz789&resource=http%3A%2F%2F127.0.0.1%3A" +
                  std::to_string(fake_.port()) + "%2Fmcp");

    ASSERT_TRUE(exchange(context("client_secret_post")));
    // Read again after each exchange, because the earlier copy still describes the previous
    // request.
    seen = fake_.seen();
    EXPECT_EQ(seen.token_authorization, "");
    EXPECT_THAT(seen.token_body,
                testing::EndsWith("&client_id=client+1&client_secret=s3cr%3At%2BSecret"));

    ASSERT_TRUE(exchange(context("none")));
    seen = fake_.seen();
    EXPECT_EQ(seen.token_authorization, "");
    // The context still holds a secret here, yet "none" sends the client ID alone.
    EXPECT_THAT(seen.token_body, testing::EndsWith("%2Fmcp&client_id=client+1"));
}

TEST_F(Token, ChecksTheTokenAnswer) {
    // The status comes last so that rows can omit it; 200 is the default, and the failure message
    // names the status for the 400 row.
    struct Case {
        std::string_view answer;
        std::string outcome;
        int status = 200;
    };
    const std::string token = "OAuth server returned an invalid bearer access token";
    const std::string type = "OAuth server returned an unsupported token type; Bearer is required";
    const std::string refresh = "OAuth server returned an invalid refresh token";
    const std::string broadened = "OAuth token response broadened the requested scope";
    const std::string invalid = "invalid OAuth token response";
    // An error field fails the exchange even beside a usable token. Its text is quoted for a code
    // such as invalid_grant, but not when it is an object or repeats a secret. "=" may only end a
    // token and needs something before it: "abc==" passes, "a=b" and "==" do not. A wrong JSON
    // type or missing token makes the response invalid, an empty token gets the token message.
    // Scopes may shrink or change order but not grow, and a double space is malformed. The largest
    // expires_in is 2^64-1: it parses as an unsigned number but overflows as a time.
    const Case cases[] = {
        {R"({"access_token":"access-Tok3n"})", "ok"},
        {R"({"access_token":"access-Tok3n","token_type":"bearer"})", "ok"},
        {R"({"access_token":"access-Tok3n","token_type":"BEARER"})", "ok"},
        {R"({"access_token":"access-Tok3n","token_type":"mac"})", type},
        {R"({"access_token":"access-Tok3n","token_type":1})", type},
        {R"({"access_token":"access-Tok3n","error":"invalid_grant"})",
         "OAuth token exchange failed: invalid_grant"},
        {R"({"error":"access-Tok3n"})", "OAuth token exchange failed"},
        {R"({"error":{"code":1}})", "OAuth token exchange failed"},
        {R"({"error":"invalid_grant","error_description":"code-Xyz789 used"})",
         "OAuth token exchange failed (HTTP 400): invalid_grant", 400},
        {R"({"access_token":"abc=="})", "ok"},
        {R"({"access_token":"a-._~+/Z9"})", "ok"},
        {R"({"access_token":"a=b"})", token},
        {R"({"access_token":"=="})", token},
        {R"({"access_token":"access Tok3n"})", token},
        {R"({"access_token":""})", token},
        {R"({"access_token":5})", invalid},
        {R"({"refresh_token":"refresh-Tok3n"})", invalid},
        {R"({"access_token":"access-Tok3n","expires_in":-1})", invalid},
        {R"({"access_token":"access-Tok3n","expires_in":1.5})", invalid},
        {R"(["access-Tok3n"])", invalid},
        {R"({"access_token":"access-Tok3n","refresh_token":" "})", refresh},
        {R"({"access_token":"access-Tok3n","refresh_token":"refresh\nTok3n"})", refresh},
        {R"({"access_token":"access-Tok3n","scope":"mcp:write"})", "ok"},
        {R"({"access_token":"access-Tok3n","scope":"mcp:write mcp:read"})", "ok"},
        {R"({"access_token":"access-Tok3n","scope":"mcp:read admin"})", broadened},
        {R"({"access_token":"access-Tok3n","scope":"mcp:read  mcp:write"})", "invalid OAuth scope"},
        {R"({"access_token":"access-Tok3n","expires_in":18446744073709551615})",
         "OAuth token expiration overflows the supported time range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(json::parse(c.answer), c.status), c.outcome) << c.answer;
}

TEST_F(Token, AnUnreadableBodyIsNeverQuoted) {
    fake_.overrides["/token"] = {200, "access-Tok3n"};  // a JSON string is still JSON
    // The body parses, so no parse error stops it; it is refused for not being an object, and the
    // message leaves its text out.
    EXPECT_EQ(exchange(context()).error().message(), "invalid OAuth token response");
}

TEST_F(Token, KeepsWhatTheAnswerLeavesOut) {
    // expires_in of 0 is a valid lifetime: the token expires at the moment of the answer, which is
    // not the same as having no expiry.
    fake_.token_answer = {200, {{"access_token", "new-access"}, {"expires_in", 0}}};
    auto saved = context();
    saved.refresh_token = "refresh-old";
    // Taken before the exchange so that the expiry can be bounded from both sides without a fixed
    // clock.
    auto before = std::chrono::system_clock::now();
    auto renewed = exchange(saved, true).value();
    EXPECT_EQ(renewed.access_token, "new-access");
    EXPECT_EQ(renewed.refresh_token, "refresh-old");
    EXPECT_EQ(renewed.scope, "mcp:read mcp:write");
    ASSERT_TRUE(renewed.expires_at);
    EXPECT_GE(*renewed.expires_at, before);
    EXPECT_LE(*renewed.expires_at, std::chrono::system_clock::now());
    EXPECT_EQ(renewed.client_secret, saved.client_secret);

    // Without a requested scope: a first grant takes the answer's, a refresh refuses it.
    fake_.token_answer = {200, {{"access_token", "new-access"}, {"scope", "anything"}}};
    saved.scope.reset();
    // The context is the same in both calls, so the refresh flag alone decides. A refresh has no
    // earlier scope to compare with, and so any scope in the answer counts as broader.
    EXPECT_EQ(exchange(saved, false).value().scope, "anything");
    EXPECT_EQ(exchange(saved, true).error().message(),
              "OAuth token response broadened the requested scope");
}

// Spoils one field at a time in a fresh context, so each message can be traced to that field.
TEST_F(Token, ChecksTheContextBeforeSending) {
    auto bad = context();
    bad.token_endpoint = "http://example.com/token";
    EXPECT_EQ(
        exchange(bad).error().message(),
        "OAuth token endpoint must use HTTPS (or loopback HTTP), without userinfo or a fragment");
    bad = context();
    // A secret with a line break could otherwise start a new header line if it were written into a
    // request unencoded.
    bad.client_secret = "s3cr\r\nX: y";
    EXPECT_EQ(exchange(bad).error().message(),
              "OAuth client authentication requires a valid registered client secret");
    bad = context();
    // A double quote is not allowed in a scope token, so the requested scope fails the same syntax
    // rule as one in an answer.
    bad.scope = "a\"b";
    EXPECT_EQ(exchange(bad).error().message(), "invalid OAuth scope");
    // None of the three requests reached the token endpoint, which shows that the checks come
    // before sending.
    EXPECT_EQ(fake_.seen().code_grants, 0);
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth::token
