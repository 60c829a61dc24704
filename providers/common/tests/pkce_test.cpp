/*
 * Checks the PKCE helpers: the challenge against a published example, and random text for its
 * length, alphabet and freshness.
 */
#include "providers/common/pkce.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace pkce = provider_common::pkce;

constexpr const char* url_safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Pkce, ChallengesWithSha256) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTextIsUnpaddedUrlSafeBase64) {
    struct Case {
        std::size_t bytes;
        std::size_t length;
    };
    // Unpadded Base64 takes four characters for three bytes, rounded up: 32 bytes give 42.7, so
    // 43, and one byte gives 2.
    for (auto c : {Case{32, 43}, Case{64, 86}, Case{1, 2}}) {
        auto random = pkce::random(c.bytes);
        ASSERT_TRUE(random) << c.bytes;
        EXPECT_EQ(random->size(), c.length) << c.bytes;
        EXPECT_EQ(random->find_first_not_of(url_safe), std::string::npos) << *random;
    }
    // A set drops duplicates, so eight entries mean eight different texts.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i)
        seen.insert(pkce::random(32).value());
    EXPECT_EQ(seen.size(), 8u) << "each verifier is new";
}

}  // namespace
