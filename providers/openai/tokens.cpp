/*
 * Posts a form to the authorization server's token endpoint and turns the answer into tokens, then
 * into a credential. request_tokens sends the form and splits the outcome: a status outside 200 to
 * 299 goes to failed_answer, which also extracts the server's error code, while a good body is
 * read through tokens_form. credential takes the resulting Tokens and works out the expiry with
 * after. No state is kept here between the two calls.
 */
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/form.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"
#include "providers/common/text.hpp"
#include "providers/openai/claims.hpp"
#include "providers/openai/json_member.hpp"
#include "providers/openai/oauth.hpp"
#include "providers/openai/openai.hpp"

namespace openai::oauth {

namespace {

namespace http = provider_common::http;
namespace json = core::json;

// Only access_token is required, so an answer without it is refused. credential has a fallback for
// each of the other two.
constexpr auto tokens_form = json::record<Tokens>(
    "struct Tokens", json::required("access_token", &Tokens::access_token, json::text),
    json::optional("refresh_token", &Tokens::refresh_token, json::text),
    json::optional("expires_in", &Tokens::expires_in, json::u64));

// A reader fault without the value it quotes: the answer carries tokens.
std::string position_and_kind(const json::Fault& fault) {
    json::Fault safe = fault;
    // Cuts the message back to its kind: `invalid type: string "abc"` becomes `invalid type`. A
    // message that starts with none of the three stays as it is.
    for (std::string_view kind : {"invalid type", "invalid value", "invalid length"})
        if (safe.message.starts_with(kind)) safe.message = std::string(kind);
    return safe.render();
}

TokenError failed_answer(net::http::Response response) {
    // Status and headers are taken before error_text consumes the response by move.
    std::uint16_t status = response.status();
    auto hints = provider_common::retry::http::hints(response.headers(), status,
                                                     std::chrono::system_clock::now());
    auto read = http::error_text(std::move(response));
    // When the body cannot be read, the reading error's text stands in for it below.
    std::string text = read ? std::move(*read) : std::move(read).error();
    nlohmann::json body = provider_common::json_text::parse(text).value_or(nullptr);

    // The most specific text wins. For {"error":"invalid_grant","error_description":"expired"} the
    // description is `expired` and the code `invalid_grant`; with none of the members, the trimmed
    // body is used, cut to detail_limit.
    std::string description;
    if (const std::string* found = string_at(body, {"error_description"}))
        description = *found;
    else if (const std::string* message = string_at(body, {"error", "message"}))
        description = *message;
    else if (const std::string* error = string_at(body, {"error"}))
        description = *error;
    else
        description =
            provider_common::text::first_chars(core::text::trim(text), http::detail_limit);

    // `error` may be the code itself or an object holding `code`, so both shapes are tried.
    std::optional<std::string> code;
    if (const std::string* error = string_at(body, {"error"}))
        code = *error;
    else if (const std::string* nested = string_at(body, {"error", "code"}))
        code = *nested;

    std::string message =
        http::status_message("OpenAI authorization server", status, description, std::nullopt);
    return {std::move(code), provider_common::retry::http::classify(Error::Api{status, message},
                                                                    status, body, hints)};
}

// Seconds after `from` as a time, unless the clock cannot hold it.
std::optional<core::Time> after(core::Time from, std::uint64_t seconds) {
    // Compares against the room left before adding, because the addition itself could overflow.
    // duration_cast drops the fraction, so the room is never overstated.
    auto room = std::chrono::duration_cast<std::chrono::seconds>(core::Time::max() - from);
    if (seconds > static_cast<std::uint64_t>(room.count())) return std::nullopt;
    return from + std::chrono::seconds(seconds);
}

}  // namespace

std::expected<Tokens, TokenError> request_tokens(const OpenAi& provider, const url::Pairs& form) {
    net::http::Request request;
    request.method = "POST";
    request.url = fmt::format("{}/oauth/token", provider.authorization_url());
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = provider_common::form::encode_pairs(form);

    auto response = provider.client().send(std::move(request));
    if (!response)
        return std::unexpected(
            TokenError{std::nullopt, provider_common::retry::transport::error(response.error())});
    if (response->status() < 200 || response->status() > 299)
        return std::unexpected(failed_answer(std::move(*response)));

    auto text = response->read_to_end();
    if (!text)
        return std::unexpected(
            TokenError{std::nullopt, provider_common::retry::transport::error(text.error())});
    auto tokens = json::read_text(tokens_form, *text);
    if (!tokens)
        return std::unexpected(TokenError{
            std::nullopt, response_error(fmt::format("invalid OpenAI token response: {}",
                                                     position_and_kind(tokens.error())))});
    return std::move(*tokens);
}

Outcome<core::provider::Credential> credential(const Tokens& tokens,
                                               std::optional<std::string> fallback,
                                               core::Time now) {
    auto claims = token_claims(tokens.access_token);
    if (!claims) return std::unexpected(std::move(claims).error());
    std::optional<core::Time> expires_at;
    // The answer's own lifetime, counted from `now`, goes before the token's `exp` claim, which
    // counts from the epoch. With neither, or with a time out of range, the credential has no
    // expiry.
    if (tokens.expires_in)
        expires_at = after(now, *tokens.expires_in);
    else if (claims->exp)
        expires_at = after(core::Time{}, *claims->exp);
    // A server may leave the refresh token out; the caller's fallback then stays in use.
    return core::provider::Credential::OAuth{
        tokens.access_token, tokens.refresh_token ? tokens.refresh_token : std::move(fallback),
        expires_at};
}

}  // namespace openai::oauth
