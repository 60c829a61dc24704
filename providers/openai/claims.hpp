#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider_error.hpp"

namespace openai {

// The name under which an access token carries its ChatGPT account claims.
inline constexpr std::string_view auth_claim = "https://api.openai.com/auth";

// The account claims of an access token.
struct TokenAuthClaims {
    std::string chatgpt_account_id;
    bool chatgpt_account_is_fedramp = false;
};

// The payload of an access token, as far as it is read.
struct TokenClaims {
    TokenAuthClaims auth;
    std::optional<std::uint64_t> exp;  // seconds since the Unix epoch
};

// What requests need of an access token's payload.
struct Claims {
    std::optional<std::uint64_t> exp;
    std::string account_id;  // as received
    bool fedramp = false;
};

// The claims of a ChatGPT OAuth access token; the signature is not checked, nor the expiry.
std::expected<Claims, core::provider::ModelProviderError> token_claims(std::string_view token);

// The identity a request is sent under.
struct Auth {
    Claims claims;
    std::string access_token;

    // The token with its claims; a token without them is refused.
    static std::expected<Auth, core::provider::ModelProviderError> from_token(std::string token);
};

}  // namespace openai
