#include <gtest/gtest.h>

#include <string>

#include "bin/serve/http/reply.hpp"

namespace {

namespace reply = korvel::serve::http::reply;

TEST(Reply, HeadersFollowTheBodyTypeInOrderAndOnlyAsciiValuesAreSent) {
    EXPECT_EQ(reply::Reply{.status = 204}.serialize({}, true),
              "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n");

    auto full = reply::Reply{.body = nlohmann::json{{"b", 1}, {"a", nullptr}}, .status = 201}
                    .with("Location", "/sessions/s1")
                    .with("X-Name", "caf\xc3\xa9")
                    .with("X-Line", "a\r\nInjected: 1")
                    .serialize({{"Vary", "Origin"}}, false);
    EXPECT_EQ(full,
              "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
              "16\r\nLocation: /sessions/s1\r\nX-Name: \r\nX-Line: \r\nVary: Origin\r\n"
              "Connection: close\r\n\r\n{\"a\":null,\"b\":1}");
    // A HEAD request gets the head alone.
    auto head =
        reply::Reply{.body = nlohmann::json::object(), .status = 405}.serialize({}, false, true);
    EXPECT_TRUE(head.ends_with("Content-Length: 2\r\nConnection: close\r\n\r\n")) << head;

    auto failure = reply::error({core::transport::TransportError::Kind::NotFound, "no s1"});
    EXPECT_EQ(failure.status, 404);
    EXPECT_EQ(failure.body->dump(), R"({"error":"not_found","message":"no s1"})");

    korvel::serve::http::request::Request request;
    request.headers.emplace_back("last-event-id", "4");
    EXPECT_EQ(reply::header(request, "Last-Event-ID"), "4");
    EXPECT_EQ(reply::header(request, "Origin"), std::nullopt);
}

}  // namespace
