/*
 * Checks how a ChatGPT access token is taken apart into account claims and which error a bad token
 * brings. Tokens come from support helpers or are put together from parts, and message_of turns a
 * refusal into its text after checking its kind. The refusals fall into three groups: the token's
 * form, the claims in its payload, and a blank account ID.
 */
#include "providers/openai/claims.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "providers/openai/tests/support.hpp"

namespace {

using support::jwt;

constexpr const char* not_valid = "OpenAI access token is not a valid ChatGPT OAuth access token";
constexpr const char* no_claims =
    "OpenAI access token does not contain ChatGPT OAuth account claims";
constexpr const char* no_account = "OpenAI OAuth token has no ChatGPT account ID";

// Returns an empty string for a token that was accepted, which matches none of the expected
// messages, so the caller's comparison fails too.
std::string message_of(std::string_view token) {
    auto claims = openai::token_claims(token);
    EXPECT_FALSE(claims);
    if (claims) return "";
    EXPECT_TRUE(
        std::holds_alternative<core::provider::ModelProviderError::Config>(claims.error().kind));
    return claims.error().message();
}

TEST(OpenAiTokenClaims, ReadsTheAccountClaims) {
    auto claims = openai::token_claims(support::access_token("1", " acct-7 ", 1'700'000'000));
    ASSERT_TRUE(claims) << claims.error().message();
    EXPECT_EQ(claims->account_id, " acct-7 ") << "as received, not trimmed";
    EXPECT_EQ(claims->exp, 1'700'000'000u);
    EXPECT_FALSE(claims->fedramp) << "an absent flag reads as false";

    auto fedramp = openai::token_claims(support::access_token("1", "a", std::nullopt, true));
    ASSERT_TRUE(fedramp);
    EXPECT_TRUE(fedramp->fedramp);
    EXPECT_EQ(fedramp->exp, std::nullopt);

    auto null_exp = openai::token_claims(
        jwt({{"exp", nullptr}, {"https://api.openai.com/auth", {{"chatgpt_account_id", "a"}}}}));
    ASSERT_TRUE(null_exp);
    EXPECT_EQ(null_exp->exp, std::nullopt) << "null counts as absent";
}

TEST(OpenAiTokenClaims, RefusesTokensThatAreNoJwt) {
    std::string good = support::access_token();
    auto dot = good.find('.');
    std::string header = good.substr(0, dot);
    // For "ab.cd.ef" the first dot is at 2 and the last at 5, so the length is 5 - 2 - 1 = 2 and
    // the payload is "cd".
    std::string payload = good.substr(dot + 1, good.rfind('.') - dot - 1);
    struct Case {
        std::string token;
        const char* why;
    };
    // '+' belongs to the standard Base64 alphabet, where the URL form has '-'. A lone symbol holds
    // 6 bits, too few for a byte.
    for (const Case& c : std::vector<Case>{
             {header + "." + payload, "two parts"},
             {header + "." + payload + ".sig.more", "four parts"},
             {header + ".." + "sig", "an empty payload"},
             {"." + payload + ".sig", "an empty header"},
             {header + "." + payload + ".", "an empty signature"},
             {header + "." + payload + "=.sig", "a padded payload"},
             {header + ".e30+.sig", "the standard alphabet"},
             {header + ".a.sig", "a payload of one symbol"},
         })
        EXPECT_EQ(message_of(c.token), not_valid) << c.why;
}

TEST(OpenAiTokenClaims, RefusesPayloadsWithoutAccountClaims) {
    EXPECT_EQ(message_of(jwt({{"sub", "x"}})), no_claims);
    EXPECT_EQ(message_of(jwt({{"https://api.openai.com/auth", {{"other", 1}}}})), no_claims);
    // A flag of the wrong type refuses the token, although an absent one reads as false.
    EXPECT_EQ(message_of(jwt({{"https://api.openai.com/auth",
                               {{"chatgpt_account_id", "a"}, {"chatgpt_account_is_fedramp", 1}}}})),
              no_claims);
    EXPECT_EQ(message_of(jwt(
                  {{"exp", -5}, {"https://api.openai.com/auth", {{"chatgpt_account_id", "a"}}}})),
              no_claims);
    // The payload decodes but is not JSON, so the error is about the claims and not about the
    // token's form.
    EXPECT_EQ(message_of("e30." + core::base64::encode_url(std::string("not json")) + ".s"),
              no_claims);
    // An ID of blanks alone counts as none, while " acct-7 " above keeps its blanks.
    EXPECT_EQ(message_of(support::access_token("1", " \t ")), no_account);
}

TEST(OpenAiTokenClaims, AuthKeepsTheToken) {
    std::string token = support::access_token("1", "acct-9");
    auto auth = openai::Auth::from_token(token);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->access_token, token);
    EXPECT_EQ(auth->claims.account_id, "acct-9");
    EXPECT_FALSE(openai::Auth::from_token("nope"));
}

}  // namespace
