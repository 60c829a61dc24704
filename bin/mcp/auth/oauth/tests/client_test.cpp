/*
 * Tests the HTTP helpers of the OAuth client against a loopback server: the size limit of an
 * answer, the messages for failed statuses, redirects and refused connections. Most tests serve
 * something at /x and pass the server to outcome(), which folds success and both kinds of failure
 * into one string. The handlers capture their data by reference, so a test changes the next answer
 * by assigning to a local variable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "bin/mcp/auth/oauth/client.hpp"
#include "core/json/any.hpp"
#include "net/tests/loopback.hpp"
#include "platform/tcp.hpp"

namespace korvel::mcp::auth::oauth {
namespace {

// The answer of GET /x read with the label "X".
std::string outcome(loopback::HttpServer& server) {
    auto http = client().value();
    auto response = http.get(server.url("/x"));
    if (!response) return transport_error("X", response.error());
    auto value = checked_json(*response, "X", core::json::any);
    // dump() writes a plain ASCII string back with its two quotes, so the length of the result
    // equals the length of the body served.
    return value ? value->dump() : value.error().message();
}

TEST(CheckedJson, ReadsUpToOneMebibyte) {
    loopback::HttpServer server;
    std::string body;
    server->Get(
        "/x", [&](const auto&, auto& response) { response.set_content(body, "application/json"); });
    // A JSON string of exactly the limit, then one byte longer.
    body = "\"" + std::string(max_answer - 2, 'a') + "\"";
    EXPECT_EQ(outcome(server).size(), max_answer);
    // The two quotes bring this body to max_answer + 1 bytes.
    body = "\"" + std::string(max_answer - 1, 'a') + "\"";
    EXPECT_EQ(outcome(server), "X response is too large");
}

TEST(CheckedJson, FailedStatusesShowOnlyKnownErrorCodes) {
    loopback::HttpServer server;
    loopback::Answer answer;
    server->Get("/x", [&](const auto&, auto& response) { loopback::reply(response, answer); });
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The texts with "secret-123" stand for server output that must not reach a message. The
    // padded row carries 2 << 20, or 2,097,152, letters, which is past the limit, so the message
    // shows the status without the code.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"code secret-123 expired"})",
         "X failed (HTTP 400): invalid_grant"},
        {401, R"({"error":"registration_not_supported"})",
         "X failed (HTTP 401): registration_not_supported"},
        {400, R"({"error":"secret-123"})", "X failed (HTTP 400)"},
        {400, R"({"error":7})", "X failed (HTTP 400)"},
        {500, "secret-123 is not JSON", "X failed (HTTP 500)"},
        {500, R"({"error":"server_error","pad":")" + std::string(2 << 20, 'p') + "\"}",
         "X failed (HTTP 500)"},
        {200, "secret-123 is not JSON", "invalid X response"},
        {200, R"({"a":1} trailing)", "invalid X response"},
    };
    for (const auto& c : cases) {
        answer = {c.status, c.body};
        EXPECT_EQ(outcome(server), c.message) << c.body.substr(0, 80);
    }
}

TEST(CheckedJson, ARedirectIsAFailedStatusAndIsNotFollowed) {
    loopback::HttpServer server;
    // Atomic because the handler runs on a thread of the server.
    std::atomic<int> followed = 0;
    server->Get("/x", [&](const auto&, auto& response) {
        response.status = 302;
        response.set_header("Location", server.url("/elsewhere"));
    });
    server->Get("/elsewhere", [&](const auto&, auto& response) {
        ++followed;
        response.set_content("{}", "application/json");
    });
    EXPECT_EQ(outcome(server), "X failed (HTTP 302)");
    EXPECT_EQ(followed, 0);
}

TEST(TransportError, ARefusedConnectionIsAFailedRequest) {
    std::string url;
    {
        // The listener gives a port that was just free and closes at the end of the block, so the
        // later request finds nobody listening there.
        auto listener = platform::tcp::Listener::loopback().value();
        url = fmt::format("http://127.0.0.1:{}/", listener.port());
    }
    auto response = client().value().get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(transport_error("X", response.error()), "X HTTP request failed");
}

TEST(ErrorIdentifier, MatchesTheKnownCodesExactly) {
    EXPECT_EQ(error_identifier("access_denied"), ": access_denied");
    EXPECT_EQ(error_identifier("unapproved_software_statement"), ": unapproved_software_statement");
    // The match is exact: another case, a trailing space or an empty string gives no suffix.
    EXPECT_EQ(error_identifier("Access_Denied"), "");
    EXPECT_EQ(error_identifier("access_denied "), "");
    EXPECT_EQ(error_identifier(""), "");
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth
