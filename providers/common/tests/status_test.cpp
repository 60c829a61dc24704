#include <gtest/gtest.h>

#include "providers/common/status.hpp"

namespace {

TEST(HttpStatus, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(provider_common::http::status_text(400), "400 Bad Request");
    EXPECT_EQ(provider_common::http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(provider_common::http::status_text(203), "203 Non Authoritative Information");
    EXPECT_EQ(provider_common::http::status_text(529), "529 <unknown status code>");
    EXPECT_EQ(provider_common::http::status_text(599), "599 <unknown status code>");
}

}  // namespace
