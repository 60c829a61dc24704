/*
 * Runs anthropic::send against loopback servers and checks how an HTTP answer becomes either a
 * response or a Failure. A status in the 200 range hands back the response, while the error
 * statuses tried here become an error text made from the status, the body and the request id,
 * marked retryable for 429 and 529. Most tests pass a canned answer through one helper; the others
 * use a server that is already gone, or call error_message directly on parsed JSON.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/tests/loopback.hpp"
#include "providers/anthropic/send.hpp"
#include "providers/anthropic/tests/describe.hpp"
#include "providers/common/status.hpp"

namespace {

using core::provider::ModelProviderError;

// value() throws if the client cannot be created, which fails the running test.
net::http::Client client() {
    return net::http::Client::create({"korvel-test"}).value();
}

struct Served {
    int status;
    std::string body;
    httplib::Headers headers;
};

// Sends a GET to a server that answers once with `served`.
std::expected<net::http::Response, anthropic::Failure> answered(loopback::HttpServer& server,
                                                                const Served& served) {
    // The handler keeps `served` by reference, so the request has to be answered while this call
    // runs. The server belongs to the caller and so outlives the returned response, whose body may
    // still have to be read.
    server->Get("/", [&](const httplib::Request&, httplib::Response& response) {
        response.status = served.status;
        for (const auto& [name, value] : served.headers)
            response.set_header(name, value);
        // Without a body no content type is set either.
        if (!served.body.empty()) response.set_content(served.body, "application/json");
    });
    net::http::Request request;
    request.url = server.url("/");
    return anthropic::send(client(), std::move(request));
}

TEST(AnthropicSend, SuccessIsReturnedWithItsBodyUnread) {
    // The statuses go up to 299, so success is the range and not just 200.
    for (int status : {200, 201, 299}) {
        loopback::HttpServer server;
        auto response = answered(server, {status, R"({"ok":true})", {}});
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status(), status);
        // The body is still there to be read after send has returned.
        EXPECT_EQ(response->read_to_end().value(), R"({"ok":true})");
    }
}

// The request id is found twice: as a field of the failure and inside the error text.
TEST(AnthropicSend, OverloadIsRetryableWithTheServiceMessageAndRequestId) {
    loopback::HttpServer server;
    auto response = answered(
        server, {529,
                 R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
                 {{"request-id", "abc"}}});
    ASSERT_FALSE(response);
    const auto& failure = response.error();
    EXPECT_EQ(failure.request_id, "abc");
    EXPECT_EQ(fake::describe(failure.error),
              "retryable api Anthropic API returned 529 <unknown status code>: Overloaded "
              "(request ID: abc)");
    // The retryable error wraps the API error, so the status 529 has to be looked up one level
    // down.
    const auto& retry = std::get<ModelProviderError::Retryable>(failure.error.kind);
    EXPECT_EQ(std::get<ModelProviderError::Api>(retry.error->kind).status, 529);
}

TEST(AnthropicSend, ErrorTexts) {
    struct Case {
        Served served;
        std::string expected;
    };
    // The detail after the colon is the message inside error, else a top-level message, else error
    // itself when it is a string, else the whole body as JSON, as in the 401 row. An empty body
    // adds no colon. A tab in the request id is kept.
    const Case cases[] = {
        {{400, "", {}}, "api Anthropic API returned 400 Bad Request"},
        {{400, R"({"message":"top"})", {}}, "api Anthropic API returned 400 Bad Request: top"},
        {{404, R"({"error":"plain"})", {}}, "api Anthropic API returned 404 Not Found: plain"},
        {{401, R"({"error":{"type":"authentication_error"}})", {}},
         R"(api Anthropic API returned 401 Unauthorized: {"error":{"type":"authentication_error"}})"},
        {{403, "", {{"request-id", "req\tx"}}},
         "api Anthropic API returned 403 Forbidden (request ID: req\tx)"},
        // A request id that is not printable ASCII is left out.
        {{403, "", {{"request-id", "r\xC3\xA9q"}}}, "api Anthropic API returned 403 Forbidden"},
        {{429, R"({"error":{"message":"slow down"}})", {{"retry-after", "7"}}},
         "retryable api Anthropic API returned 429 Too Many Requests: slow down"},
    };
    // Each case needs its own server: httplib takes the first handler that matches, so a second
    // one for "/" on the same server would not be reached.
    for (const auto& c : cases) {
        loopback::HttpServer server;
        auto response = answered(server, c.served);
        ASSERT_FALSE(response) << c.expected;
        EXPECT_EQ(fake::describe(response.error().error), c.expected);
        // The id must be present exactly when the expected text names one, which also covers the
        // row whose id is dropped.
        EXPECT_EQ(response.error().request_id.has_value(),
                  c.expected.find("request ID") != std::string::npos);
    }
}

// The value 7 is read as seconds, and the body is empty, so the wait can come from nothing but the
// header.
TEST(AnthropicSend, RetryWaitComesFromTheHeaders) {
    loopback::HttpServer server;
    auto response = answered(server, {429, "", {{"retry-after", "7"}}});
    ASSERT_FALSE(response);
    const auto& retry = std::get<ModelProviderError::Retryable>(response.error().error.kind);
    ASSERT_TRUE(retry.after);
    EXPECT_EQ(retry.after->secs, 7u);
}

TEST(AnthropicSend, NoResponseIsATransportError) {
    std::string url;
    {
        // The URL is taken while the server lives. The end of the block destroys it, so the
        // request goes to a port where it no longer answers.
        loopback::HttpServer closed;
        url = closed.url("/");
    }
    net::http::Request request;
    request.url = url;
    auto response = anthropic::send(client(), std::move(request));
    ASSERT_FALSE(response);
    // A request id comes from response headers, and here there are none.
    EXPECT_FALSE(response.error().request_id);
    EXPECT_TRUE(fake::describe(response.error().error).starts_with("retryable transport "))
        << fake::describe(response.error().error);
}

TEST(AnthropicSend, ErrorMessageForms) {
    using nlohmann::json;
    EXPECT_EQ(anthropic::error_message(json::parse(R"({"error":{"message":"x"}})")), "x");
    EXPECT_EQ(anthropic::error_message(json::parse(R"({"message":"x"})")), "x");
    EXPECT_EQ(anthropic::error_message(json::parse(R"({"error":"x"})")), "x");
    EXPECT_EQ(anthropic::error_message(json("x")), "x");
    // A message that is not a string gives no text at all, and the caller then shows the whole
    // body.
    EXPECT_EQ(anthropic::error_message(json::parse(R"({"error":{"message":5}})")), std::nullopt);
}

}  // namespace
