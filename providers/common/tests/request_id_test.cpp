/*
 * Checks the lookup of a request id in headers, which ignores the case of the name and yields the
 * first value.
 */
#include "providers/common/request_id.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using net::http::Headers;
using provider_common::http::request_id;

TEST(RequestId, ThePrintableFirstValue) {
    struct Case {
        Headers headers;
        std::optional<std::string> id;
    };
    // An empty value is still an id, unlike a missing header. A line feed, DEL or a byte outside
    // ASCII makes the whole value count as absent.
    Case cases[] = {
        {{}, std::nullopt},
        {{{"Request-Id", "req_1"}, {"request-id", "req_2"}}, "req_1"},
        {{{"request-id", " a\tb~ "}}, " a\tb~ "},  // kept as sent
        {{{"request-id", ""}}, ""},
        {{{"request-id", "a\x7F"}}, std::nullopt},
        {{{"request-id", "a\nb"}}, std::nullopt},
        {{{"request-id", "\u00e9"}}, std::nullopt},
        {{{"x-request-id", "other"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_id(c.headers, "request-id"), c.id) << c.id.value_or("none");
}

}  // namespace
