/*
 * Serves HTTP responses from loopback servers and checks how the event reader turns their bodies
 * into data strings, with at most one error at the end. Each test starts a server, fetch() sends
 * the request, and pull_all() reads the response to its end. Raw servers write the bytes
 * themselves, headers included, which lets a test choose where a body pauses, breaks off or goes
 * wrong. Errors are judged by their message and by whether they are marked as retryable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/loopback.hpp"
#include "providers/common/sse.hpp"

namespace {

namespace http = provider_common::http;
using namespace std::chrono_literals;
using core::provider::ModelProviderError;

// No Content-Length is given, so the body runs until the connection closes and a handler can write
// it in pieces without any framing.
constexpr std::string_view stream_head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

struct Pulled {
    std::vector<std::string> data;
    std::optional<ModelProviderError> error;
};

// Takes over the response and hands it to the reader, which needs it for as long as events are
// pulled. The name passed along appears in the error messages the tests compare.
Pulled pull_all(net::http::Response response) {
    Pulled pulled;
    auto events = http::sse::events(std::move(response), "Anthropic");
    while (auto item = events->next()) {
        if (*item) {
            pulled.data.push_back(std::move(**item));
        } else {
            EXPECT_FALSE(pulled.error) << "nothing follows an error";
            pulled.error = item->error();
        }
    }
    EXPECT_FALSE(events->next()) << "an ended reader stays ended";
    return pulled;
}

// The client is a temporary and is gone when this returns, so the response has to be readable
// without it. The error text is evaluated only if the request failed.
net::http::Response fetch(const std::string& url, net::http::Options options = {}) {
    auto response = net::http::Client::create(options).value().send({.url = url});
    EXPECT_TRUE(response) << response.error().chain();
    return std::move(*response);
}

// Looks at the outer kind only; a retryable error wraps the actual one, which has a kind of its
// own.
bool retryable(const ModelProviderError& error) {
    return std::holds_alternative<ModelProviderError::Retryable>(error.kind);
}

using Data = std::vector<std::string>;

TEST(SseEvents, EventWrittenByteByByteArrivesWhole) {
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write(stream_head);
        // The event type does not show up in the result, as the reader hands out the data alone.
        loopback::trickle(connection, "event: delta\ndata: {\"text\": \"h\xC3\xA9llo\"}\r\n\r\n");
        (void)connection.write("data: second\n\n");
    });
    auto pulled = pull_all(fetch(server.url()));
    EXPECT_FALSE(pulled.error);
    EXPECT_EQ(pulled.data, (Data{"{\"text\": \"h\u00e9llo\"}", "second"}));
}

TEST(SseEvents, CharacterSplitAcrossReadsIsNoError) {
    // The cuts fall after the first byte of a two-byte character and after the second byte of a
    // four-byte one.
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write(stream_head);
        (void)connection.write("data: caf\xC3");
        // Without a pause TCP could deliver both writes in one read, and the character would not
        // be split.
        std::this_thread::sleep_for(50ms);
        (void)connection.write("\xA9 \xF0\x9F");
        std::this_thread::sleep_for(50ms);
        (void)connection.write("\x98\x80\n\n");
    });
    auto pulled = pull_all(fetch(server.url()));
    EXPECT_FALSE(pulled.error);
    EXPECT_EQ(pulled.data, Data{"caf\u00e9 \U0001F600"});
}

TEST(SseEvents, ContentTypesThatAreEventStreams) {
    loopback::HttpServer server;
    server->Get("/charset", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("data: a\n\n", "text/event-stream; charset=utf-8");
    });
    server->Get("/capitals", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("data: b\n\n", " TEXT/Event-Stream ");
    });
    // The type names JSON, but the control byte 0x7F makes the header unreadable, so it is not
    // used to refuse the body.
    server->Get("/unreadable", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("data: c\n\n", "application/json\x7F");
    });
    EXPECT_EQ(pull_all(fetch(server.url("/charset"))).data, Data{"a"});
    EXPECT_EQ(pull_all(fetch(server.url("/capitals"))).data, Data{"b"});
    EXPECT_EQ(pull_all(fetch(server.url("/unreadable"))).data, Data{"c"})
        << "a value that cannot be read as text is let through";

    // A missing header is accepted, unlike one that is present but empty, which the next test
    // expects to be refused.
    loopback::RawServer untyped([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndata: d\n\n");
    });
    EXPECT_EQ(pull_all(fetch(untyped.url())).data, Data{"d"}) << "no Content-Type";
}

TEST(SseEvents, OtherContentTypesGiveOneError) {
    loopback::HttpServer server;
    // The spaces before the body and the line feed after it are trimmed in the message, while the
    // content type is quoted with its charset.
    server->Get("/overloaded", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("  {\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\"}}\n",
                        "application/json; charset=utf-8");
    });
    server->Get("/invalid", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"error\": {\"type\": \"invalid_request_error\"}}", "application/json");
    });
    server->Get("/html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\n<html>gateway</html>\n", "text/html");
    });

    auto overloaded = pull_all(fetch(server.url("/overloaded")));
    EXPECT_TRUE(overloaded.data.empty());
    ASSERT_TRUE(overloaded.error);
    EXPECT_TRUE(retryable(*overloaded.error)) << "a transient code in the body";
    // Retryable points to the error it wraps, so the refusal can still be recognised as a Response
    // underneath.
    const auto& inner = *std::get<ModelProviderError::Retryable>(overloaded.error->kind).error;
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Response>(inner.kind));
    EXPECT_EQ(overloaded.error->message(),
              "Anthropic returned application/json; charset=utf-8 instead of an event stream: "
              "{\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\"}}");

    auto invalid = pull_all(fetch(server.url("/invalid")));
    ASSERT_TRUE(invalid.error);
    EXPECT_FALSE(retryable(*invalid.error));

    auto html = pull_all(fetch(server.url("/html")));
    ASSERT_TRUE(html.error);
    EXPECT_FALSE(retryable(*html.error));
    EXPECT_EQ(html.error->message(),
              "Anthropic returned text/html instead of an event stream: <html>gateway</html>");

    // The empty type leaves two spaces in a row in the expected message.
    loopback::RawServer empty_type([](platform::tcp::Connection& connection) {
        (void)connection.write("HTTP/1.1 200 OK\r\nContent-Type:\r\nContent-Length: 4\r\n\r\nbody");
    });
    auto empty = pull_all(fetch(empty_type.url()));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->message(), "Anthropic returned  instead of an event stream: body");

    // The header promises 100 bytes and only 39 come, so reading the body fails. Its text is left
    // out of the message, and the overloaded code in it does not make the error retryable.
    loopback::RawServer unreadable([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
            "{\"error\": {\"type\": \"overloaded_error\"}}");
    });
    auto cut = pull_all(fetch(unreadable.url()));
    ASSERT_TRUE(cut.error);
    EXPECT_EQ(cut.error->message(),
              "Anthropic returned application/json instead of an event stream: ");
    EXPECT_FALSE(retryable(*cut.error)) << "a body that could not be read is not classified";
}

TEST(SseEvents, BrokenStreams) {
    // 0xFF occurs nowhere in UTF-8. The event before it is still delivered, and the retry carries
    // no waiting time.
    loopback::RawServer invalid([](platform::tcp::Connection& connection) {
        (void)connection.write(stream_head);
        (void)connection.write("data: ok\n\ndata: \xFF\n\n");
    });
    auto bad_bytes = pull_all(fetch(invalid.url()));
    EXPECT_EQ(bad_bytes.data, Data{"ok"});
    ASSERT_TRUE(bad_bytes.error);
    EXPECT_EQ(bad_bytes.error->message(),
              "failed to read the Anthropic response: the stream is not valid UTF-8");
    ASSERT_TRUE(retryable(*bad_bytes.error));
    EXPECT_FALSE(std::get<ModelProviderError::Retryable>(bad_bytes.error->kind).after);

    // The first chunk is complete: 9 bytes, one whole event. The second announces hexadecimal 20,
    // which is 32 bytes, but 11 arrive, so the client can tell that the body was cut. Only the
    // start of the message is compared, as the rest comes from the transport.
    loopback::RawServer cut([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n9\r\ndata: a\n\n\r\n20\r\ndata: never");
    });
    auto closed = pull_all(fetch(cut.url()));
    EXPECT_EQ(closed.data, Data{"a"});
    ASSERT_TRUE(closed.error);
    EXPECT_TRUE(retryable(*closed.error)) << closed.error->message();
    EXPECT_TRUE(closed.error->message().starts_with("failed to read the Anthropic response: "));

    // Here the close is the regular end of the body, so the event still lacking its blank line is
    // dropped without an error.
    loopback::RawServer unfinished([](platform::tcp::Connection& connection) {
        (void)connection.write(stream_head);
        (void)connection.write("data: a\n\ndata: b\n");
    });
    auto ended = pull_all(fetch(unfinished.url()));
    EXPECT_FALSE(ended.error) << "a body ending inside an event just ends";
    EXPECT_EQ(ended.data, Data{"a"});
}

TEST(SseEvents, StalledStreamIsRetryable) {
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write(stream_head);
        (void)connection.write("data: a\n\n");
        // Keeps the handler from returning, which would end the body before the 100 ms idle
        // timeout could expire.
        loopback::closed_within(connection, 5s);
    });
    auto pulled = pull_all(fetch(server.url(), {.idle_timeout = 100ms}));
    EXPECT_EQ(pulled.data, Data{"a"});
    ASSERT_TRUE(pulled.error);
    EXPECT_TRUE(retryable(*pulled.error));
    EXPECT_EQ(pulled.error->message(),
              "failed to read the Anthropic response: operation timed out: no data for 100 ms");
}

}  // namespace
