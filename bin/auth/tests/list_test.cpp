#include "bin/auth/list.hpp"

#include <gtest/gtest.h>

#include <chrono>

using core::provider::Credential;
using korvel::auth::list::describe;
using korvel::auth::list::remaining;

TEST(CredentialListing, RemainingTimeShowsTwoUnitsAtMost) {
    const std::pair<long long, const char*> cases[] = {
        {30, "less than a minute"},
        {90, "1m"},
        {2 * 86400 + 3 * 3600, "2d 3h"},
        {2 * 86400 + 5 * 60, "2d"},
        {5 * 3600 + 12 * 60, "5h 12m"},
        {3600, "1h"},
        {86400 + 59, "1d"},
        {0, "less than a minute"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(remaining(seconds), text) << seconds;
}

TEST(CredentialListing, DescribesKeysAndTokens) {
    auto now = std::chrono::system_clock::now();
    auto in = [&](int seconds) { return now + std::chrono::seconds(seconds); };
    struct Case {
        Credential credential;
        const char* text;
        bool usable;
    };
    const Case cases[] = {
        {Credential::ApiToken{"sk-ant-" + std::string(11, 'x') + "abcd"}, "API key sk-ant-…abcd",
         true},
        {Credential::ApiToken{std::string(21, 'k')}, "API key", true},
        {Credential::OAuth{"a", std::nullopt, std::nullopt}, "OAuth token", true},
        {Credential::OAuth{"a", std::nullopt, in(90)}, "OAuth token, expires in 1m", true},
        {Credential::OAuth{"a", "r", in(-10)},
         "OAuth token, expired and refreshed on the next request", true},
        {Credential::OAuth{"a", std::nullopt, in(-10)}, "OAuth token, expired", false},
    };
    for (const auto& c : cases) {
        auto description = describe(c.credential, now);
        EXPECT_EQ(description.text, c.text);
        EXPECT_EQ(description.usable, c.usable) << c.text;
    }
}
