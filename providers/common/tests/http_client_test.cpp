/*
 * Runs the HTTP client against loopback servers and checks what a caller sees: status, headers,
 * body pieces, and the kind and text of failures. One helper builds a client from options; the
 * other passes a failure to the retry classifier, so several tests check the failure kind and the
 * retry verdict together. Well-formed exchanges use a server with routes, while cut-off, stalled
 * or hand-written replies are raw bytes on a connection. A send succeeds once the headers are in,
 * so failures in the body surface from the later reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "providers/common/http_client.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/tests/loopback.hpp"

namespace {

namespace http = provider_common::http;
using namespace std::chrono_literals;
using http::FailureKind;

http::Client client(http::Options options = {}) {
    return http::Client::create(options).value();
}

// The failure goes in twice: its chain becomes the text of the Transport error, and the failure
// itself is what gets classified. A retry verdict shows as the Retryable alternative; any other
// alternative counts as final.
bool retryable(const http::Failure& failure) {
    auto error = provider_common::retry::transport::classify(
        core::provider::ModelProviderError::Transport{failure.chain()}, failure);
    return std::holds_alternative<core::provider::ModelProviderError::Retryable>(error.kind);
}

TEST(HttpClient, SendsTheRequestAndReadsTheResponse) {
    loopback::HttpServer server;
    server->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Multi", "one");
        res.set_header("X-Multi", "two");
        // Joins what arrived with bars so that one comparison covers it all. A header that was not
        // sent leaves an empty field between two bars.
        res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Key") +
                            "|" + req.get_header_value("Content-Type") + "|" +
                            (req.has_header("Expect") ? "expect" : "") + "|" + req.body,
                        "text/plain");
    });
    auto response = client({.user_agent = "korvel/0.0.87"})
                        .send({.method = "POST",
                               .url = server.url("/echo"),
                               .headers = {{"X-Key", "secret"}},
                               .body = std::string(2000, 'b')});
    // A failed send holds no response, so the test has to stop here before the dereferences below.
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->status(), 201);
    // The lookup ignores case and yields the first of the two values.
    EXPECT_EQ(response->headers().find("x-multi"), "one");
    int multi = 0;
    // The field list keeps repeated headers as separate entries. This comparison respects case, so
    // it also shows that the name comes through as the server wrote it.
    for (const auto& [name, value] : response->headers().fields())
        multi += name == "X-Multi";
    EXPECT_EQ(multi, 2);
    EXPECT_EQ(response->read_to_end().value(), "korvel/0.0.87|secret|||" + std::string(2000, 'b'))
        << "no content type or 100-continue of the client's own";
}

TEST(HttpClient, DecodesCompressedBodiesReadInPieces) {
    loopback::HttpServer server;
    std::string large;
    // Numbered lines make a piece that is lost, repeated or out of order change the text, which a
    // run of one character could hide.
    for (int i = 0; large.size() < 300'000; ++i)
        large += "line " + std::to_string(i) + "\n";
    server->Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "text/plain");
    });
    for (std::string encoding : {"gzip", "br", "identity"}) {
        auto response = client().send(
            {.url = server.url("/large"), .headers = {{"Accept-Encoding", encoding}}});
        ASSERT_TRUE(response) << response.error().chain();
        // An uncompressed reply carries no Content-Encoding, so the absent header stands for
        // identity.
        EXPECT_EQ(response->headers().find("Content-Encoding").value_or("identity"), encoding);

        std::string body;
        char buffer[1000];
        // With 1000 bytes a read, the decoder has to keep its state over some 300 reads. A short
        // piece is not the end; a count of zero is.
        for (;;) {
            auto n = response->read(buffer);
            ASSERT_TRUE(n) << n.error().chain();
            if (*n == 0) break;
            body.append(buffer, *n);
        }
        EXPECT_EQ(body, large) << encoding;
    }
}

// The 302 comes back as an ordinary response, so the caller decides what to do with it and the key
// header is not sent on to the target.
TEST(HttpClient, RedirectsAreNotFollowed) {
    loopback::HttpServer server;
    // Atomic because the handler runs on a server thread while the test reads the count.
    std::atomic<int> reached = 0;
    server->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/target");
    });
    server->Get("/target", [&](const httplib::Request&, httplib::Response&) { ++reached; });
    auto response = client().send({.url = server.url("/moved"), .headers = {{"x-api-key", "k"}}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->headers().find("Location"), "/target");
    EXPECT_EQ(reached, 0);
}

TEST(HttpClient, RefusesLineBreaksInHeadersAndUrls) {
    auto forged = client().send(
        {.url = "http://127.0.0.1:9/", .headers = {{"x-api-key", "sk-secret\r\nX-Evil: 1"}}});
    ASSERT_FALSE(forged);
    // Build rather than Connect shows that the request was turned down before a connection was
    // tried.
    EXPECT_EQ(forged.error().kind, FailureKind::Build);
    EXPECT_EQ(forged.error().message,
              "the value of the request header `x-api-key` holds a line break or NUL");
    // The message names the header but leaves out its value, so a key cannot reach a log through
    // the error text.
    EXPECT_EQ(forged.error().chain().find("sk-secret"), std::string::npos);

    // The explicit length keeps the NUL; built from the bare literal, the string would end after
    // "a".
    auto nul = client().send(
        {.url = "http://127.0.0.1:9/", .headers = {{"Authorization", std::string("a\0b", 3)}}});
    ASSERT_FALSE(nul);
    EXPECT_FALSE(retryable(nul.error()));
    EXPECT_FALSE(client().send({.url = "http://127.0.0.1:9/\nx"}));
    // A colon ends the field name on the wire, so this pair would be read as the name "a" with the
    // value "b: c".
    EXPECT_FALSE(client().send({.url = "http://127.0.0.1:9/", .headers = {{"a:b", "c"}}}));
}

TEST(HttpClient, ProxiesComeFromTheEnvironment) {
    loopback::RawServer proxy([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
    });
    // The host under .invalid does not resolve, so a reply can come only through the proxy. A
    // proxied plain HTTP request names the full URL in its first line, which the last check looks
    // for.
    platform::env::set("http_proxy", proxy.url());
    auto response = client().send({.url = "http://example.invalid/path"});
    // The variable belongs to the whole process. It is cleared before the first ASSERT, which
    // could leave the test early and send later tests to a proxy that is gone.
    platform::env::set("http_proxy", std::nullopt);
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->read_to_end().value(), "via proxy");
    EXPECT_TRUE(proxy.head().starts_with("GET http://example.invalid/path HTTP/1.1\r\n"))
        << proxy.head();
}

TEST(HttpClient, RefusedConnectionIsRetryable) {
    auto listener = platform::tcp::Listener::loopback().value();
    auto port = listener.port();
    // Closing the listener leaves a port number that was just free and on which nothing listens,
    // so the connection is refused.
    listener.close();
    // A proxy from the environment could otherwise take the request, and the failure would no
    // longer be a refused connection.
    loopback::bypass_proxies();
    auto response = client().send({.url = fmt::format("http://127.0.0.1:{}/", port)});
    ASSERT_FALSE(response);
    // The outer failure names the step that failed and its cause says why; the cause has to be
    // checked for null before it is read.
    EXPECT_EQ(response.error().kind, FailureKind::Connect);
    ASSERT_TRUE(response.error().cause);
    EXPECT_EQ(response.error().cause->kind, FailureKind::ConnectionRefused);
    EXPECT_TRUE(retryable(response.error()));
}

TEST(HttpClient, TlsAgainstPlainHttpIsNotRetryable) {
    loopback::HttpServer server;
    std::string url = server.url("/");
    // Swaps only the scheme, so the TLS handshake reaches the same port and meets a server that
    // speaks plain HTTP.
    url.replace(0, 4, "https");
    auto response = client().send({.url = url});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Tls) << response.error().chain();
    EXPECT_FALSE(retryable(response.error()));
}

TEST(HttpClient, ClosingMidBodyIsRetryable) {
    // The header promises 100 bytes and ten arrive. The headers are whole, so the send succeeds
    // and the shortfall shows in read_to_end.
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    });
    auto response = client().send({.url = server.url()});
    ASSERT_TRUE(response) << response.error().chain();
    auto body = response->read_to_end();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Incomplete) << body.error().chain();
    EXPECT_TRUE(retryable(body.error()));
}

TEST(HttpClient, StalledServersTimeOut) {
    // Keeps the connection open without writing; a handler that returned at once would end it
    // before the client's limit ran out.
    auto stall = [](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 5s);
    };
    {
        loopback::RawServer silent(stall);
        auto response = client({.header_timeout = 100ms}).send({.url = silent.url()});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::Timeout);
        EXPECT_EQ(response.error().message, "operation timed out: no response within 100 ms");
        EXPECT_TRUE(retryable(response.error()));
    }
    {
        loopback::RawServer stalled([&](platform::tcp::Connection& connection) {
            (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
            stall(connection);
        });
        // The header limit no longer counts once the headers are in: only silence does.
        auto response =
            client({.header_timeout = 50ms, .idle_timeout = 150ms}).send({.url = stalled.url()});
        ASSERT_TRUE(response) << response.error().chain();
        char buffer[100];
        // The four bytes are handed over at once, without waiting for the buffer to fill. The
        // client still expects 96 more, so the next read has to wait.
        EXPECT_EQ(response->read(buffer).value(), 4u);
        auto started = std::chrono::steady_clock::now();
        auto silent = response->read(buffer);
        ASSERT_FALSE(silent);
        // The bound lies below the 150 ms limit because this clock starts after the first read
        // returned, somewhat later than the last data arrived.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
        EXPECT_EQ(silent.error().kind, FailureKind::Timeout);
        EXPECT_EQ(silent.error().message, "operation timed out: no data for 150 ms");
        EXPECT_TRUE(retryable(silent.error()));
    }
}

TEST(HttpClient, InterruptionEndsAWaitingRequest) {
    loopback::RawServer silent(
        [](platform::tcp::Connection& connection) { loopback::closed_within(connection, 5s); });
    std::atomic<bool> interrupted = false;
    std::thread interrupter([&] {
        std::this_thread::sleep_for(50ms);
        interrupted = true;
    });
    auto started = std::chrono::steady_clock::now();
    auto response =
        client().send({.url = silent.url(), .interrupted = [&] { return interrupted.load(); }});
    auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT: leaving the test with a joinable thread would call
    // std::terminate.
    interrupter.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Cancelled);
    // The flag is set after about 50 ms and the server would wait five seconds, so a quick return
    // shows that the flag ended the request.
    EXPECT_LT(waited, 1s);
}

TEST(HttpClient, ReadToEndIsLimited) {
    loopback::HttpServer server;
    server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'z'), "application/octet-stream");
    });
    auto response = client().send({.url = server.url("/")});
    ASSERT_TRUE(response);
    // A body of 5000 bytes over a limit of 4096 is an error, not a shortened text.
    auto body = response->read_to_end(4096);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "the response body exceeds 4096 bytes");
}

}  // namespace
