/*
 * Pins down which addresses secure_url lets through and what it answers for the rest. One table
 * runs each input through the call and compares either the normalised text or the error message,
 * so both outcomes share one string column. A second test checks how an accepted URL is divided
 * into origin, path and query.
 */
#include <gtest/gtest.h>

#include <string>

#include "bin/mcp/auth/oauth/url.hpp"

namespace korvel::mcp::auth::oauth {
namespace {

// The message secure_url formats around its label, written out in full with the label "X"; a
// change of wording in url.cpp has to be made here too.
constexpr std::string_view refused =
    "X must use HTTPS (or loopback HTTP), without userinfo or a fragment";

TEST(SecureUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        std::string text;
        std::string outcome;  // the normalised URL, or the message
    };
    const Case cases[] = {
        {"https://Auth.Example.com/a?b=c", "https://auth.example.com/a?b=c"},
        {"https://example.com", "https://example.com/"},
        {"http://LocalHost:8080/cb", "http://localhost:8080/cb"},
        {"http://127.0.0.1/x", "http://127.0.0.1/x"},
        {"http://127.200.3.4:9/", "http://127.200.3.4:9/"},
        {"http://[::1]:3000/mcp", "http://[::1]:3000/mcp"},
        {"http://example.com/", std::string(refused)},
        {"http://128.0.0.1/", std::string(refused)},
        {"http://localhost.example.com/", std::string(refused)},
        {"ftp://localhost/", std::string(refused)},
        {"https://user@example.com/", std::string(refused)},
        {"https://user:pw@example.com/", std::string(refused)},
        {"https://@example.com/", std::string(refused)},
        {"https://example.com/#", std::string(refused)},
        {"https://example.com/#top", std::string(refused)},
        {"https://example.com/a b", std::string(refused)},
        {"https://example.com/\n", std::string(refused)},
        {"https://example.com/\xC2\x85", std::string(refused)},      // NEL
        {"https://example.com/\xE3\x80\x80", std::string(refused)},  // ideographic space
        {"not a url", "invalid X URL"},
        {"/relative/path", "invalid X URL"},
        {"", "invalid X URL"},
    };
    for (const auto& c : cases) {
        auto url = secure_url(c.text, "X");
        EXPECT_EQ(url ? url->text() : url.error().message(), c.outcome) << c.text;
    }
}

TEST(SecureUrl, SplitsTheParsedUrl) {
    auto url = secure_url("https://Example.com:8443/a/b/?x=1&y", "X").value();
    EXPECT_EQ(url.origin(), "https://example.com:8443");
    EXPECT_EQ(url.path(), "/a/b/");
    EXPECT_EQ(url.query(), "x=1&y");
    // 443 is the default port of https, so it drops out of the origin; without a "?" the query is
    // absent, not empty.
    auto bare = secure_url("https://example.com:443", "X").value();
    EXPECT_EQ(bare.origin(), "https://example.com");
    EXPECT_EQ(bare.path(), "/");
    EXPECT_FALSE(bare.query());
}

}  // namespace
}  // namespace korvel::mcp::auth::oauth
