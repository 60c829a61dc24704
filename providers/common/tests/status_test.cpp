/*
 * Checks the texts built from HTTP status codes, both the bare status line and the full message
 * for a refused request.
 */
#include <gtest/gtest.h>

#include "providers/common/status.hpp"

namespace {

TEST(HttpStatus, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(provider_common::http::status_text(400), "400 Bad Request");
    EXPECT_EQ(provider_common::http::status_text(429), "429 Too Many Requests");
    // The phrase is expected with a space where the standard one has a hyphen.
    EXPECT_EQ(provider_common::http::status_text(203), "203 Non Authoritative Information");
    // A code without a known phrase keeps its number, so the message still tells which one came.
    EXPECT_EQ(provider_common::http::status_text(529), "529 <unknown status code>");
    EXPECT_EQ(provider_common::http::status_text(599), "599 <unknown status code>");
}

TEST(HttpStatus, RefusalMessages) {
    using provider_common::http::status_message;
    EXPECT_EQ(status_message("Service API", 429, "", std::nullopt),
              "Service API returned 429 Too Many Requests");
    EXPECT_EQ(status_message("Service API", 400, "bad: field", std::nullopt),
              "Service API returned 400 Bad Request: bad: field");
    EXPECT_EQ(status_message("Service API", 529, "", "req_1"),
              "Service API returned 529 <unknown status code> (request ID: req_1)");
    EXPECT_EQ(status_message("Service API", 500, "boom", "req_1"),
              "Service API returned 500 Internal Server Error: boom (request ID: req_1)");
    // An empty detail drops its colon, but an empty request ID is still printed; only nullopt
    // leaves the parentheses out.
    EXPECT_EQ(status_message("Service API", 500, "boom", ""),
              "Service API returned 500 Internal Server Error: boom (request ID: )");
    // Status 413 adds advice after the request ID, since sending the same conversation again would
    // be just as large.
    EXPECT_EQ(
        status_message("Service API", 413, "too big", "req_1"),
        "Service API returned 413 Payload Too Large: too big (request ID: req_1). The request "
        "is larger than the service takes: run /compact to shorten the conversation, or "
        "start a new session");
}

}  // namespace
