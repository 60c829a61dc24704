/*
 * Checks how `ollama::http` reports the outcome of a request: refusals by status, failed
 * connections, a server that stays silent and JSON that does not fit its form. Most tests start a
 * local server, point a provider or client at it, send one request and compare the text that
 * `describe` makes of the error. The connection hint is also tested on hand-made failures, without
 * any network.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "providers/ollama/http.hpp"
#include "providers/ollama/tests/support.hpp"

namespace {

using namespace fake;
using namespace std::chrono_literals;
using net::http::Failure;
using net::http::FailureKind;

// Reduces an outcome to one text, so that successes and errors fit the same table: "ok 204" for an
// answer, the described error otherwise.
std::string sent(const ollama::Ollama& provider) {
    auto response = ollama::http::send(provider.client(), provider.request("POST", "api/chat"));
    return response ? fmt::format("ok {}", response->status()) : describe(response.error());
}

// The message may come from an `error` string, from `error.message` or from the trimmed raw body;
// a blank body leaves only the status. Of the statuses here, 429, 500, 502 and 503 are retryable,
// while 400 and 404 are not. A `retry-after` of 3 seconds shows up as 3000ms.
TEST(Http, RefusalsCarryTheServersMessage) {
    struct Case {
        Answer answer;
        std::string error;
    };
    const Case cases[] = {
        {{200, "{}"}, "ok 200"},
        {{204, ""}, "ok 204"},
        {{404, R"({"error":"model \"qwen9\" not found, try pulling it first"})"},
         R"(api 404 Ollama API returned 404 Not Found: model "qwen9" not found, try pulling it first)"},
        {{400, R"({"error":{"message":"bad options"}})"},
         "api 400 Ollama API returned 400 Bad Request: bad options"},
        {{500, ""}, "retryable api 500 Ollama API returned 500 Internal Server Error"},
        {{503, "  \n "}, "retryable api 503 Ollama API returned 503 Service Unavailable"},
        {{502, "  upstream <b>down</b>\n", "text/html"},
         "retryable api 502 Ollama API returned 502 Bad Gateway: upstream <b>down</b>"},
        {{429, R"({"error":"slow down"})", "application/json", {{"retry-after", "3"}}},
         "retryable(3000ms) api 429 Ollama API returned 429 Too Many Requests: slow down"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so no earlier answer is left on the path.
        OllamaServer server;
        server.on("api/chat", c.answer);
        EXPECT_EQ(sent(provider_at(server.base())), c.error) << c.answer.body;
    }
}

TEST(Http, NamesTheStartCommandOnlyWhenNoConnectionWasMade) {
    auto refused = sent(provider_at(fmt::format("http://127.0.0.1:{}", closed_port())));
    EXPECT_TRUE(refused.starts_with("retryable transport ")) << refused;
    EXPECT_TRUE(refused.ends_with(" (is the server running? start it with `ollama serve`)"))
        << refused;

    // This server accepts the connection and then closes it. It is plainly running, so the failure
    // is still retryable but must not carry the hint.
    loopback::RawServer broken([](platform::tcp::Connection& connection) { connection.close(); });
    auto closed = sent(provider_at(broken.url("")));
    EXPECT_TRUE(closed.starts_with("retryable transport ")) << closed;
    EXPECT_EQ(closed.find("is the server running"), std::string::npos) << closed;

    struct Case {
        Failure failure;
        bool hint;
    };
    // The refusal sits in the cause, below a general connect failure, as the first case needs.
    auto refused_cause = std::make_shared<const Failure>(
        Failure{FailureKind::ConnectionRefused, "Connection refused (os error 111)", nullptr});
    // The kind alone does not settle the hint: three cases share `Timeout`, but only the one that
    // failed while connecting gets it. The unreachable host is found in the cause of a failure
    // whose own kind is `Other`.
    const Case cases[] = {
        {{FailureKind::Connect, "Failed to connect to 127.0.0.1 port 9", refused_cause}, true},
        {{FailureKind::Timeout,
          "Failed to connect to 127.0.0.1 port 9 after 2001 ms: Timeout was reached", nullptr},
         true},
        {{FailureKind::Other, "Could not resolve host",
          std::make_shared<const Failure>(
              Failure{FailureKind::HostUnreachable, "No route to host", nullptr})},
         true},
        {{FailureKind::Timeout, "operation timed out: no response within 2000 ms", nullptr}, false},
        {{FailureKind::Timeout, "operation timed out: no data for 2000 ms", nullptr}, false},
        {{FailureKind::Incomplete, "the connection closed before the response arrived", nullptr},
         false},
    };
    for (const auto& c : cases) {
        // The predicate and the final text are checked together, so the hint cannot be decided one
        // way and printed another.
        EXPECT_EQ(ollama::http::not_connected(c.failure), c.hint) << c.failure.chain();
        auto error = ollama::http::transport_error(c.failure);
        EXPECT_EQ(error.message(),
                  c.failure.chain() +
                      (c.hint ? " (is the server running? start it with `ollama serve`)" : ""));
    }
}

// The handler writes no answer, so the client's own 300 ms limit must end the wait.
TEST(Http, ClientWaitsForTheHeadersWithinItsLimit) {
    loopback::RawServer silent(
        [](platform::tcp::Connection& connection) { loopback::closed_within(connection, 3s); });
    auto client = ollama::http::client(300ms);
    ASSERT_TRUE(client);
    net::http::Request request;
    request.url = silent.url("/api/version");
    auto start = std::chrono::steady_clock::now();
    auto response = ollama::http::send(*client, std::move(request));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(describe(response.error()),
              "retryable transport operation timed out: no response within 300 ms");
    EXPECT_GE(took, 300ms);
    // Well below the handler's 3 s, so the request cannot have ended just because the server gave
    // up. The slack above 300 ms allows for a slow machine.
    EXPECT_LT(took, 1500ms);
}

TEST(Http, ReadsJsonAnswersWithTheStrictReader) {
    // `ModelInfo::name` only serves as a string to read into; the form, not the type, decides what
    // is accepted.
    constexpr auto form = core::json::record<core::provider::ModelInfo>(
        "struct Version",
        core::json::required("version", &core::provider::ModelInfo::name, core::json::text));
    struct Case {
        std::string body;
        std::string result;
    };
    // An unknown field is passed over, but a repeated one is an error. Columns count from 1: in
    // the second body the closing quote of the second `version` is character 24, and in the third
    // the number is character 12.
    const Case cases[] = {
        {R"({"version":"0.12.0","extra":[1]})", "0.12.0"},
        {R"({"version":"1","version":"2"})",
         "response invalid Ollama response: duplicate field `version` at line 1 column 24"},
        {R"({"version":1})",
         "response invalid Ollama response: invalid type: integer `1`, expected a string at line 1 "
         "column 12"},
    };
    for (const auto& c : cases) {
        OllamaServer server;
        server.on("api/version", {200, c.body});
        auto provider = provider_at(server.base());
        auto response =
            ollama::http::send(provider.client(), provider.request("GET", "api/version"));
        ASSERT_TRUE(response);
        auto read = ollama::http::json(std::move(*response), form);
        EXPECT_EQ(read ? read->name : describe(read.error()), c.result) << c.body;
    }
}

}  // namespace
