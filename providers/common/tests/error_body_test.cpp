/*
 * Checks how the body of an HTTP error response becomes a short readable detail, plus the parsed
 * JSON when there is some. The fixture serves a chosen body with status 500 over loopback, and the
 * tests pass the received response on for reading, so decoding, trimming and size limits run on
 * real network input. A raw socket server covers a body that breaks off, and the lookup of a
 * message in JSON is also tested without a server.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/tests/loopback.hpp"
#include "providers/common/error_body.hpp"

namespace {

namespace http = provider_common::http;
using nlohmann::json;

class ErrorBody : public testing::Test {
  protected:
    void SetUp() override {
        // The handler reads the members at request time, so one route serves whatever body the
        // test set last.
        server_->Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(body_, content_type_);
        });
    }

    net::http::Response fetch(std::string body, std::string content_type = "application/json") {
        // Both members must be set before the request goes out, as the handler reads them while
        // `send` waits.
        body_ = std::move(body);
        content_type_ = std::move(content_type);
        auto response = client_.send({.url = server_.url("/body")});
        EXPECT_TRUE(response) << response.error().chain();
        EXPECT_EQ(response->status(), 500);
        return std::move(*response);
    }

    http::ErrorDetail detail(std::string body, std::string content_type = "application/json") {
        return http::error_detail(fetch(std::move(body), std::move(content_type)),
                                  http::standard_message);
    }

    // Members are destroyed in reverse order, so the strings outlive the server whose handler
    // refers to them.
    net::http::Client client_ = net::http::Client::create({}).value();
    std::string body_, content_type_;
    loopback::HttpServer server_;  // last, so that it stops first
};

TEST_F(ErrorBody, MessageFromJson) {
    auto found = detail(R"({"error": {"type": "x", "message": "Overloaded"}})");
    EXPECT_EQ(found.detail, "Overloaded");
    ASSERT_TRUE(found.body);
    EXPECT_EQ((*found.body)["error"]["type"], "x");

    auto empty = detail(R"({"error": {"message": ""}})");
    EXPECT_EQ(empty.detail, "");
    EXPECT_TRUE(empty.body) << "the JSON value comes with an empty detail";

    std::string long_message(2000, 'm');
    EXPECT_EQ(detail(json{{"message", long_message}}.dump()).detail, long_message)
        << "a JSON message is not cut";

    // A message that is not a string counts as none: the detail falls back to the raw text, while
    // the parsed JSON is still returned.
    auto number = detail(R"({"error": {"message": 5}})");
    EXPECT_EQ(number.detail, R"({"error": {"message": 5}})");
    EXPECT_TRUE(number.body);
}

TEST_F(ErrorBody, RawBodyIsTrimmedAndCut) {
    std::string page = "<html>" + std::string(1000, 'a') + "</html>";
    // Trimming comes before cutting. The page has 1013 characters, and the result is its first
    // 500, "<html>" and 494 letters; cutting first would let the four leading blanks use up part
    // of that.
    auto html = detail("\n\n  " + page + "\n\n", "text/html");
    EXPECT_FALSE(html.body);
    EXPECT_EQ(html.detail, page.substr(0, 500));

    auto blank = detail(" \n\t ", "text/plain");
    EXPECT_EQ(blank.detail, "");

    auto invalid = detail("bad \xFF bytes", "text/plain");
    EXPECT_EQ(invalid.detail, "bad \uFFFD bytes");

    // The first character takes two bytes, so the 500 characters kept are 501 bytes.
    std::string wide = "\u00e9" + std::string(600, 'x');
    EXPECT_EQ(detail(wide, "text/plain").detail, "\u00e9" + std::string(499, 'x'))
        << "500 characters, not bytes";
}

TEST_F(ErrorBody, LargeBodiesAreCutAtTheLimit) {
    // The JSON exceeds the read limit and loses its closing quote and braces, so the message
    // cannot be looked up and the raw text rules apply.
    std::string message(70'000, 'x');
    std::string body = json{{"error", {{"message", message}}}}.dump();
    auto cut = detail(body);
    EXPECT_FALSE(cut.body) << "the cut body no longer parses";
    EXPECT_EQ(cut.detail, body.substr(0, 500));

    // The two-byte character takes bytes 65,536 and 65,537. The limit of 65,536 bytes falls
    // between them, and the lone first byte becomes one replacement character.
    std::string split = std::string(65'535, 'a') + "\u00e9";
    auto text = http::error_body(fetch(split, "text/plain"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(65'535, 'a') + "\uFFFD") << "a character cut by the limit";
}

TEST(ErrorBodyRead, FailedReadGivesTheChain) {
    // Promises 100 body bytes but sends 9, so `send` succeeds on the status and headers and the
    // failure shows only when the body is read.
    loopback::RawServer server([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n{\"error\":");
    });
    auto client = net::http::Client::create({}).value();
    auto response = client.send({.url = server.url()});
    ASSERT_TRUE(response) << response.error().chain();
    auto detail = http::error_detail(std::move(*response), http::standard_message);
    EXPECT_FALSE(detail.body);
    EXPECT_TRUE(detail.detail.starts_with("failed to read error response body: ")) << detail.detail;
    // Longer than the prefix alone: the cause of the failure must follow it.
    EXPECT_GT(detail.detail.size(), std::string("failed to read error response body: ").size());
}

TEST(StandardMessage, Lookup) {
    struct Case {
        const char* body;
        std::optional<std::string> message;
    };
    // Four shapes give a message: nested under "error", at the top level, "error" as a string, and
    // a bare string. Other keys, other types and arrays give none.
    Case cases[] = {
        {R"({"error": {"message": "x"}})", "x"},
        {R"({"message": "x"})", "x"},
        {R"({"error": "x"})", "x"},
        {R"("x")", "x"},
        {R"({"error": {"message": 3}})", std::nullopt},
        {R"({"error": {"code": 3}})", std::nullopt},
        {R"({"detail": "x"})", std::nullopt},
        {R"([{"message": "x"}])", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::standard_message(json::parse(c.body)), c.message) << c.body;
}

}  // namespace
