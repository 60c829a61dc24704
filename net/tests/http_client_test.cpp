#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "net/tests/brotli.hpp"
#include "net/tests/gzip.hpp"
#include "net/tests/limited.hpp"
#include "net/tests/loopback.hpp"

namespace {

namespace http = net::http;
using namespace std::chrono_literals;
using http::FailureKind;

http::Client client(http::Options options = {}) {
    return http::Client::create(options).value();
}

TEST(HttpClient, SendsTheRequestAndReadsTheResponse) {
    loopback::HttpServer server;
    server->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Multi", "one");
        res.set_header("X-Multi", "two");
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
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->status(), 201);
    EXPECT_EQ(response->headers().find("x-multi"), "one");
    EXPECT_EQ(response->headers().all("x-multi"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_EQ(response->read_to_end().value(), "korvel/0.0.87|secret|||" + std::string(2000, 'b'))
        << "no content type or 100-continue of the client's own";
}

TEST(HttpClient, DecodesCompressedBodiesReadInPieces) {
    loopback::HttpServer server;
    std::string large;
    for (int i = 0; large.size() < 300'000; ++i)
        large += "line " + std::to_string(i) + "\n";
    server->Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "text/plain");
    });
    for (std::string encoding : {"gzip", "br", "identity"}) {
        auto response = client().send(
            {.url = server.url("/large"), .headers = {{"Accept-Encoding", encoding}}});
        ASSERT_TRUE(response) << response.error().chain();
        EXPECT_EQ(response->headers().find("Content-Encoding").value_or("identity"), encoding);

        std::string body;
        char buffer[1000];
        for (;;) {
            auto n = response->read(buffer);
            ASSERT_TRUE(n) << n.error().chain();
            if (*n == 0) break;
            body.append(buffer, *n);
        }
        EXPECT_EQ(body, large) << encoding;
    }
}

// Under 100 bytes of Brotli that decode to 90 MiB: libcurl decodes what it has read at once, and
// holds at most 64 MiB of it for a paused transfer.
TEST(HttpClient, ABodyThatExpandsFarGoesWholeToASink) {
    loopback::HttpServer server;
    const std::size_t size = std::size_t{90} << 20;
    const std::string packed = loopback::brotli(std::string(size, 'a'));
    ASSERT_LT(packed.size(), 1000u);
    server->Get("/expands", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "br");
        res.set_content(packed, "application/octet-stream");
    });
    // Read in pieces, it fails with the cause.
    auto pulled = client().send({.url = server.url("/expands")});
    ASSERT_TRUE(pulled) << pulled.error().chain();
    auto whole = pulled->read_to_end(size_t{200} << 20);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message,
              "the decoded body grew by more than the 64 MiB that libcurl holds for a paused "
              "transfer (a compressed body that expands far)");
    // A sink takes it all as it is decoded, and may end it early, from a client that lets a
    // body expand this far.
    for (std::size_t stop_at : {size, std::size_t{5} << 20}) {
        std::size_t taken = 0;
        std::uint16_t seen = 0;
        auto pushed = client({.max_expansion = 1'000'000})
                          .send({.url = server.url("/expands"),
                                 .sink = [&](std::uint16_t status, std::string_view piece) {
                                     seen = status;
                                     taken += piece.size();
                                     return taken < stop_at;
                                 }});
        ASSERT_TRUE(pushed) << pushed.error().chain();
        char buffer[16];
        auto n = pushed->read(buffer);
        ASSERT_TRUE(n) << n.error().chain();
        EXPECT_EQ(*n, 0u);
        EXPECT_EQ(seen, 200);
        EXPECT_GE(taken, stop_at);
        EXPECT_LT(taken, stop_at + (std::size_t{1} << 20));
    }
}

// About 4 MiB of gzip that decode to 2 GiB of keep-alive comments, and bodies past a client's
// bound on decoded bytes: the transfer ends soon with the reason, pulled or pushed to a sink, in
// bounded memory; a body that packs as text does still comes whole.
TEST(HttpClient, ABodyThatDecodesPastItsBoundsFailsWithTheReason) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
    IN_LIMITED_CHILD("--as=1500000000");
    loopback::HttpServer server;
    std::string comments;
    while (comments.size() < (std::size_t{1} << 20))
        comments += ": keep-alive\n\n";
    comments.resize(std::size_t{1} << 20);
    const std::string bomb = loopback::gzip_repeated(comments, 2048);
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), std::size_t{5} << 20);
    std::string text;
    for (int i = 0; text.size() < (std::size_t{8} << 20); ++i)
        text += fmt::format("data: {{\"index\":{},\"delta\":\"{}\"}}\n\n", i, i * 7919 % 1000);
    server->Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "text/event-stream");
    });
    server->Get("/text", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, "text/plain");
    });
    server->Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(std::size_t{3} << 20, 'p'), "application/octet-stream");
    });
    // Text of one letter packs about a thousand times: a few MiB of it are no bomb.
    const std::string repeated(std::size_t{12} << 20, 'r');
    server->Get("/repeated", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(repeated, "text/plain");
    });

    const std::string expands = "the response body decodes to more than 200 times its";
    struct Case {
        std::string path;
        std::string encoding;
        bool sink;
        http::Options options;
        std::string failure;  // the start of the message; empty for a whole body
    };
    const std::vector<Case> cases{
        {"/bomb", "gzip", false, {}, expands},
        {"/bomb", "gzip", true, {}, expands},
        {"/plain",
         "identity",
         false,
         {.max_decoded = 2 << 20},
         "the response body decodes to more than 2097152 bytes"},
        {"/plain",
         "identity",
         true,
         {.max_decoded = 2 << 20},
         "the response body decodes to more than 2097152 bytes"},
        {"/text", "gzip", false, {}, ""},
        {"/text", "br", true, {}, ""},
        {"/repeated", "gzip", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.encoding + (c.sink ? " to a sink" : " pulled"));
        auto started = std::chrono::steady_clock::now();
        std::size_t taken = 0;
        http::Request request{.url = server.url(c.path),
                              .headers = {{"Accept-Encoding", c.encoding}}};
        if (c.sink)
            request.sink = [&](std::uint16_t, std::string_view piece) {
                taken += piece.size();
                return true;
            };
        auto response = client(c.options).send(std::move(request));
        ASSERT_TRUE(response) << response.error().chain();
        EXPECT_EQ(response->headers().find("Content-Encoding").value_or("identity"), c.encoding);
        std::optional<http::Failure> failure;
        char buffer[16 * 1024];
        for (;;) {
            auto n = response->read(buffer);
            if (!n) {
                failure = n.error();
                break;
            }
            if (*n == 0) break;
            taken += *n;
        }
        if (c.failure.empty()) {
            EXPECT_FALSE(failure) << failure->chain();
            EXPECT_EQ(taken, c.path == "/repeated" ? repeated.size() : text.size());
            continue;
        }
        ASSERT_TRUE(failure) << "took " << taken << " bytes";
        EXPECT_EQ(failure->kind, FailureKind::InvalidData);
        EXPECT_TRUE(failure->message.starts_with(c.failure)) << failure->message;
        EXPECT_LT(taken, std::size_t{64} << 20) << failure->message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    loopback::HttpServer server;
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
    EXPECT_EQ(forged.error().kind, FailureKind::Build);
    EXPECT_EQ(forged.error().message,
              "the value of the request header `x-api-key` holds a line break or NUL");
    EXPECT_EQ(forged.error().chain().find("sk-secret"), std::string::npos);

    auto nul = client().send(
        {.url = "http://127.0.0.1:9/", .headers = {{"Authorization", std::string("a\0b", 3)}}});
    ASSERT_FALSE(nul);
    EXPECT_FALSE(client().send({.url = "http://127.0.0.1:9/\nx"}));
    EXPECT_FALSE(client().send({.url = "http://127.0.0.1:9/", .headers = {{"a:b", "c"}}}));
}

TEST(HttpClient, ProxiesComeFromTheEnvironment) {
    loopback::RawServer proxy([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
    });
    platform::env::set("http_proxy", proxy.url());
    auto response = client().send({.url = "http://example.invalid/path"});
    platform::env::set("http_proxy", std::nullopt);
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->read_to_end().value(), "via proxy");
    EXPECT_TRUE(proxy.head().starts_with("GET http://example.invalid/path HTTP/1.1\r\n"))
        << proxy.head();
}

TEST(HttpClient, RefusedConnectionIsAConnectFailure) {
    auto listener = platform::tcp::Listener::loopback().value();
    auto port = listener.port();
    listener.close();
    loopback::bypass_proxies();
    auto response = client().send({.url = fmt::format("http://127.0.0.1:{}/", port)});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Connect);
    ASSERT_TRUE(response.error().cause);
    EXPECT_EQ(response.error().cause->kind, FailureKind::ConnectionRefused);
}

// A full table of descriptors is named as such, not as a server that refused.
TEST(HttpClient, AFullDescriptorTableIsTooManyOpenFiles) {
    IN_LIMITED_CHILD("--nofile=64");
    loopback::HttpServer server;
    server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    auto http = client();
    ASSERT_TRUE(http.send({.url = server.url("/")}));
    std::vector<std::FILE*> held;
    auto hold_every_descriptor = [&] {
        auto before = held.size();
        while (auto* file = std::fopen("/dev/null", "r"))
            held.push_back(file);
        return held.size() > before;
    };
    // The server closes its end of the first connection on a thread of its own, maybe after the
    // table is full: a descriptor freed late is held too, or the next request would get it.
    hold_every_descriptor();
    for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(20ms);
        quiet = hold_every_descriptor() ? 0 : quiet + 1;
    }
    auto failed = http.send({.url = server.url("/")});
    for (auto* file : held)
        std::fclose(file);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FailureKind::TooManyOpenFiles);
    EXPECT_EQ(failed.error().chain(), "too many open files");
    EXPECT_TRUE(http.send({.url = server.url("/")})) << "once files are closed again";
}

TEST(HttpClient, TlsAgainstPlainHttpIsATlsFailure) {
    loopback::HttpServer server;
    std::string url = server.url("/");
    url.replace(0, 4, "https");
    auto response = client().send({.url = url});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Tls) << response.error().chain();
}

TEST(HttpClient, ClosingMidBodyIsIncomplete) {
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    });
    auto response = client().send({.url = server.url()});
    ASSERT_TRUE(response) << response.error().chain();
    auto body = response->read_to_end();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Incomplete) << body.error().chain();
}

TEST(HttpClient, StalledServersTimeOut) {
    auto stall = [](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 5s);
    };
    {
        loopback::RawServer silent(stall);
        auto response = client({.header_timeout = 100ms}).send({.url = silent.url()});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::Timeout);
        EXPECT_EQ(response.error().message, "operation timed out: no response within 100 ms");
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
        EXPECT_EQ(response->read(buffer).value(), 4u);
        auto started = std::chrono::steady_clock::now();
        auto silent = response->read(buffer);
        ASSERT_FALSE(silent);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
        EXPECT_EQ(silent.error().kind, FailureKind::Timeout);
        EXPECT_EQ(silent.error().message, "operation timed out: no data for 150 ms");
    }
}

// Bytes that keep a connection alive renew its silence but not its progress: a reader that
// watches the progress mark and never renews it ends in a time-out, one that renews it reads on.
TEST(HttpClient, ABodyWithoutProgressEndsAsATimeOut) {
    auto keep_alive = [](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 120\r\n\r\n");
        for (int i = 0; i < 120; ++i) {
            if (!connection.write(":")) return;
            std::this_thread::sleep_for(25ms);
        }
    };
    for (bool renewed : {false, true}) {
        SCOPED_TRACE(renewed ? "renewed" : "never renewed");
        loopback::RawServer pinging(keep_alive);
        auto response =
            client({.idle_timeout = 5s, .progress_timeout = 400ms}).send({.url = pinging.url()});
        ASSERT_TRUE(response) << response.error().chain();
        auto progress = response->progress();
        auto started = std::chrono::steady_clock::now();
        std::size_t read = 0;
        std::optional<http::Failure> failure;
        char buffer[16];
        for (;;) {
            auto n = response->read(buffer);
            if (!n) {
                failure = n.error();
                break;
            }
            if (*n == 0) break;
            read += *n;
            if (renewed) progress->made();
        }
        auto took = std::chrono::steady_clock::now() - started;
        if (renewed) {
            EXPECT_FALSE(failure) << failure->message;
            EXPECT_EQ(read, 120u);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, FailureKind::Timeout);
            EXPECT_EQ(failure->message, "operation timed out: no progress for 400 ms");
            EXPECT_GE(took, 400ms);
            EXPECT_LT(took, 2500ms) << "the keep-alive bytes went on for 3 s";
        }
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
    interrupter.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Cancelled);
    EXPECT_LT(waited, 1s);
}

TEST(HttpClient, ReadToEndIsLimited) {
    loopback::HttpServer server;
    server->Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'z'), "application/octet-stream");
    });
    auto response = client().send({.url = server.url("/")});
    ASSERT_TRUE(response);
    auto body = response->read_to_end(4096);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "the response body exceeds 4096 bytes");
}

TEST(HttpClient, EmptyHeaderValuesAreSentEmpty) {
    // libcurl drops a header given as "Name:"; an empty value must still reach the server.
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 204 No Content\r\n\r\n");
    });
    auto response = client().send({.method = "POST",
                                   .url = server.url(),
                                   .headers = {{"X-Empty", ""}, {"X-Full", "v"}},
                                   .body = "{}"});
    ASSERT_TRUE(response) << response.error().chain();
    auto head = server.head();
    EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Full: v\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
}

TEST(HttpClient, TheTotalLimitCoversTheWholeRequest) {
    // A body that keeps trickling never trips the silence limit; the total one ends it.
    loopback::RawServer trickling([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 250; ++i) {
            if (!connection.write("x")) return;
            std::this_thread::sleep_for(20ms);
        }
    });
    auto started = std::chrono::steady_clock::now();
    auto response =
        client({.idle_timeout = 1000ms}).send({.url = trickling.url(), .timeout = 300ms});
    ASSERT_TRUE(response) << response.error().chain();
    auto body = response->read_to_end();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Timeout);
    EXPECT_EQ(body.error().message, "operation timed out: the request took longer than 300 ms");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);

    loopback::RawServer silent(
        [](platform::tcp::Connection& connection) { loopback::closed_within(connection, 5s); });
    auto waiting = client().send({.url = silent.url(), .timeout = 100ms});
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().kind, FailureKind::Timeout);
}

TEST(HttpClient, ClosingAResponseReleasesItsConnection) {
    std::atomic<bool> released = false;
    loopback::RawServer endless([&](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n6\r\ndata:\n\r\n");
        for (int i = 0; i < 500 && !released; ++i) {
            if (!connection.write("7\r\n: ping\n\r\n")) break;
            released = loopback::closed_within(connection, 10ms);
        }
    });
    auto response = client().send({.url = endless.url()});
    ASSERT_TRUE(response) << response.error().chain();
    char buffer[64];
    ASSERT_GT(response->read(buffer).value(), 0u);
    response->close();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->headers().find("content-type"), "text/event-stream");
    EXPECT_EQ(response->read(buffer).value(), 0u);
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!released && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(released) << "the server still has the connection";
}

TEST(HttpClient, ARequestGoesOutWhileAnotherBodyIsOpen) {
    // A transport answers a server's request found in a stream while that stream stays open.
    loopback::HttpServer server;
    std::atomic<bool> answered = false;
    server->Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
                sink.write("data: ask\n\n", 11);
                auto deadline = std::chrono::steady_clock::now() + 5s;
                while (!answered && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                sink.write("data: done\n\n", 12);
                sink.done();
                return true;
            });
    });
    server->Post("/answer", [&](const httplib::Request&, httplib::Response& res) {
        answered = true;
        res.status = 202;
    });
    auto shared = client();
    auto stream = shared.send({.url = server.url("/stream")});
    ASSERT_TRUE(stream) << stream.error().chain();
    char buffer[11];
    ASSERT_EQ(stream->read(buffer).value(), 11u);
    auto answer = shared.send({.method = "POST", .url = server.url("/answer"), .body = "{}"});
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(answer->status(), 202);
    EXPECT_EQ(stream->read_to_end().value(), "data: done\n\n");
}

}  // namespace
