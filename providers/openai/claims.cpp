/*
 * Reads the account claims out of an access token, going from the token's middle part through
 * Base64 to JSON and then to `Claims`. `Auth::from_token` pairs the result with the token itself.
 * Each stage that fails gives a configuration error with a fixed text, so no part of the token
 * shows up in a message.
 */
#include "providers/openai/claims.hpp"

#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/json/read.hpp"
#include "core/text.hpp"

namespace openai {

namespace {

namespace json = core::json;
using core::provider::ModelProviderError;

// The account ID must be present, while a missing FedRAMP flag falls back to its default.
constexpr auto auth_claims_form = json::record<TokenAuthClaims>(
    "struct TokenAuthClaims",
    json::required("chatgpt_account_id", &TokenAuthClaims::chatgpt_account_id, json::text),
    json::defaulted("chatgpt_account_is_fedramp", &TokenAuthClaims::chatgpt_account_is_fedramp,
                    json::flag));

constexpr auto token_claims_form = json::record<TokenClaims>(
    "struct TokenClaims", json::required(auth_claim, &TokenClaims::auth, auth_claims_form),
    json::optional("exp", &TokenClaims::exp, json::u64));

ModelProviderError config(const char* message) {
    return ModelProviderError::Config{message};
}

// The middle of exactly three non-empty parts: "a.b.c" gives "b", while "a.b" and "a..c" give
// nothing. The result is a view into `token`, so it must not outlive it.
std::optional<std::string_view> payload_part(std::string_view token) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    for (auto part : parts)
        if (part.empty()) return std::nullopt;
    return parts[1];
}

}  // namespace

std::expected<Claims, ModelProviderError> token_claims(std::string_view token) {
    auto part = payload_part(token);
    // A malformed token is turned into a failed decode, so both cases share the error below.
    auto payload = part ? core::base64::decode_url(*part) : std::unexpected(std::string());
    if (!payload)
        return std::unexpected(
            config("OpenAI access token is not a valid ChatGPT OAuth access token"));
    // This view borrows the decoded bytes, so `payload` has to stay alive until the claims are
    // read.
    std::string_view text(reinterpret_cast<const char*>(payload->data()), payload->size());
    auto claims = json::read_text(token_claims_form, text);
    if (!claims)
        return std::unexpected(
            config("OpenAI access token does not contain ChatGPT OAuth account claims"));
    // A present but blank ID passes the form above and is refused here.
    if (core::text::is_blank(claims->auth.chatgpt_account_id))
        return std::unexpected(config("OpenAI OAuth token has no ChatGPT account ID"));
    return Claims{claims->exp, std::move(claims->auth.chatgpt_account_id),
                  claims->auth.chatgpt_account_is_fedramp};
}

std::expected<Auth, ModelProviderError> Auth::from_token(std::string token) {
    auto claims = token_claims(token);
    if (!claims) return std::unexpected(std::move(claims).error());
    // The token can be moved now because `Claims` owns its strings and holds no view into it.
    return Auth{std::move(*claims), std::move(token)};
}

}  // namespace openai
