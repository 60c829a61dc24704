/*
 * Registers an OAuth client and trades grants for tokens, checking what goes out and what comes
 * back. Both exchanges have the same shape: the endpoint passes secure_url, the request is posted,
 * checked_body screens the response, and a separate reader turns the text into a result. The
 * readers take plain text, so they work without a network. validate_client runs on a fresh
 * registration and again before each token request, which lets the request code rely on a secret
 * being there when the method needs one. Nothing is kept between calls; new tokens come back in a
 * copy of the caller's context.
 */
#include "bin/mcp/auth/oauth/token.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/mcp/auth/oauth/scope.hpp"
#include "bin/mcp/auth/oauth/url.hpp"
#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "core/text.hpp"
#include "providers/common/form.hpp"

namespace korvel::mcp::auth::oauth::token {

namespace {

namespace json = core::json;
namespace form = provider_common::form;

constexpr std::string_view registration_label = "OAuth client registration";
constexpr std::string_view exchange_label = "OAuth token exchange";

// The fields read from the registration answer; read_registration fills in a missing method and
// checks the rest before any of it becomes a Registration.
struct Registered {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> token_endpoint_auth_method;
    std::optional<std::vector<std::string>> redirect_uris;
};

constexpr auto registered_form = object_only(json::record<Registered>(
    "struct Registered", json::required("client_id", &Registered::client_id, json::text),
    json::optional("client_secret", &Registered::client_secret, json::text),
    json::optional("token_endpoint_auth_method", &Registered::token_endpoint_auth_method,
                   json::text),
    json::optional("redirect_uris", &Registered::redirect_uris, json::list(json::text))));

// The fields of a successful token answer. expires_in is a lifetime in seconds, which expiry turns
// into a point in time.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> scope;
};

constexpr auto tokens_form = object_only(json::record<Tokens>(
    "struct Tokens", json::required("access_token", &Tokens::access_token, json::text),
    json::optional("refresh_token", &Tokens::refresh_token, json::text),
    json::optional("expires_in", &Tokens::expires_in, json::u64),
    json::optional("scope", &Tokens::scope, json::text)));

bool has_control(std::string_view text) {
    // Bytes 0x80-0x9F are C1 controls only as the second byte of a two-byte sequence after 0xC2.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Compared as unsigned, because a plain char may be signed and bytes from 0x80 up would
        // then pass for values below 0x20.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x1F || byte == 0x7F) return true;
        // The bound check covers a text that ends in a lone 0xC2, which has no second byte to
        // read.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool usable_text(std::string_view text) {
    return !core::text::is_blank(text) && !has_control(text);
}

// Splits at single spaces without merging them: "a b" gives "a" and "b", "a  b" has an empty item
// in the middle, and an empty scope gives one empty item. The views point into the argument, which
// must outlive them.
std::vector<std::string_view> items(std::string_view scope) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto space = scope.find(' ', start);
        // On the last item `space` is npos, so the length is far too large and substr cuts it at
        // the end of the text.
        out.push_back(scope.substr(start, space - start));
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

// Ignores case for A to Z alone and does not depend on the locale. The size test comes first
// because std::equal reads as many characters of b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Picks the method to ask for at registration. The server's order does not count: a list of
// "client_secret_post" and "none" gives "none", because the loop follows its own preference. A
// list with none of the three, or an empty one, is an error.
core::Result<std::string> chosen_method(const discovery::Metadata& metadata) {
    const auto& methods = metadata.token_endpoint_auth_methods_supported;
    // RFC 8414 makes client_secret_basic the default when the metadata leaves the list out.
    if (!methods) return std::string("client_secret_basic");
    for (const char* method : {"none", "client_secret_basic", "client_secret_post"})
        if (std::find(methods->begin(), methods->end(), method) != methods->end())
            return std::string(method);
    return core::fail(
        "OAuth server requires an unsupported client authentication method; use --token instead");
}

// Turns a lifetime chosen by the server into an absolute time, refusing one that would run past
// the largest core::Time.
core::Result<core::Time> expiry(std::uint64_t seconds) {
    auto now = core::Time::clock::now();
    using std::chrono::duration_cast;
    // The room left is measured first and compared with `seconds`, since adding first could
    // overflow before there was anything to test.
    auto room = duration_cast<std::chrono::seconds>(core::Time::max() - now).count();
    if (seconds > static_cast<std::uint64_t>(room))
        return core::fail("OAuth token expiration overflows the supported time range");
    // The value is at most `room`, which is itself a signed count, so the cast cannot change it.
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::string unsupported_registration(std::string_view failure) {
    return fmt::format("{}; dynamic registration may be unsupported, use --token instead", failure);
}

}  // namespace

core::Result<Registration> register_client(const Client& client,
                                           const discovery::Metadata& metadata,
                                           std::string_view redirect_uri) {
    if (!metadata.registration_endpoint)
        return core::fail("OAuth dynamic client registration is unsupported; use --token instead");
    // Endpoint and method are both settled before the post, so a server that cannot be used gets
    // no registration request.
    auto endpoint = TRY(secure_url(*metadata.registration_endpoint, "OAuth registration endpoint"));
    auto method = TRY(chosen_method(metadata));

    // nlohmann writes members in name order, which is the order of the registration request.
    nlohmann::json body = {
        {"client_name", "Korvel"},
        {"grant_types", {"authorization_code", "refresh_token"}},
        {"redirect_uris", {std::string(redirect_uri)}},
        {"response_types", {"code"}},
        {"token_endpoint_auth_method", method},
    };
    if (metadata.scope) body["scope"] = *metadata.scope;
    // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw out of
    // dump instead.
    auto response = client.post(
        endpoint.text(), {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A failed transport says nothing about what the server supports, so the hint about dynamic
    // registration is added just to the failures further down.
    if (!response) return core::fail(transport_error(registration_label, response.error()));
    auto text = checked_body(*response, registration_label);
    if (!text) return core::fail(unsupported_registration(text.error().message()));
    return read_registration(*text, redirect_uri);
}

core::Result<Registration> read_registration(std::string_view text, std::string_view redirect_uri) {
    // The reader's own error is dropped for a fixed message, so no part of the answer, which may
    // hold a client secret, gets into it.
    auto answer = core::json::read_text(registered_form, text, json::Reader::Strings::Hidden);
    if (!answer)
        return core::fail(
            unsupported_registration(fmt::format("invalid {} response", registration_label)));
    // A server may leave the list out, but if it sends one it must hold exactly the URI that was
    // asked for. An extra entry is refused even when the right one is present.
    if (answer->redirect_uris &&
        (answer->redirect_uris->size() != 1 || answer->redirect_uris->front() != redirect_uri))
        return core::fail("OAuth registration returned different redirect URIs");
    // Without a stated method, the secret decides: an answer with one is taken as
    // client_secret_basic, an answer without as "none".
    std::string assigned = answer->token_endpoint_auth_method.value_or(
        answer->client_secret ? "client_secret_basic" : "none");
    // Must come before the return below, which moves the identifier and the secret out of
    // `answer`.
    TRY_VOID(validate_client(answer->client_id, answer->client_secret, assigned));
    return Registration{std::move(answer->client_id), std::move(assigned),
                        std::move(answer->client_secret)};
}

core::Result<void> validate_client(std::string_view client_id,
                                   const std::optional<std::string>& client_secret,
                                   std::string_view method) {
    if (!usable_text(client_id))
        return core::fail("OAuth registration returned an invalid client ID");
    // Both methods send the secret, so a missing, blank or control-bearing one fails here. request
    // dereferences the optional on the strength of this check.
    if (method == "client_secret_basic" || method == "client_secret_post") {
        if (!client_secret || !usable_text(*client_secret))
            return core::fail(
                "OAuth client authentication requires a valid registered client secret");
        return {};
    }
    // A public client sends no secret, so one that is present is neither checked nor refused.
    if (method == "none") return {};
    return core::fail(
        "OAuth registration assigned an unsupported client authentication method; use --token "
        "instead");
}

core::Result<void> validate_access_token(std::string_view token) {
    std::string_view body = token;
    // "=" may stand only at the end: "abc==" is checked as "abc", "a=b" fails on the character
    // left inside, and "==" fails because nothing remains.
    while (!body.empty() && body.back() == '=')
        body.remove_suffix(1);
    bool syntax = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~+/").find(c) != std::string_view::npos;
    });
    // With that syntax "Bearer {token}" is a valid header value: only visible ASCII follows.
    if (!syntax) return core::fail("OAuth server returned an invalid bearer access token");
    return {};
}

core::Result<core::store::mcp::McpOAuth> request(const Client& client,
                                                 const core::store::mcp::McpOAuth& context,
                                                 const Fields& fields, bool refresh) {
    // The context is checked again here, since it can come from storage as well as from a
    // registration just made.
    auto endpoint = TRY(secure_url(context.token_endpoint, "OAuth token endpoint"));
    TRY_VOID(validate_client(context.client_id, context.client_secret,
                             context.token_endpoint_auth_method));

    form::Pairs body(fields.begin(), fields.end());
    // Names the server the token is meant for (RFC 8707), for a first exchange and a refresh
    // alike.
    body.emplace_back("resource", context.resource);
    net::http::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"},
                               {"Accept", "application/json"}};
    const auto& method = context.token_endpoint_auth_method;
    if (method == "none") {
        body.emplace_back("client_id", context.client_id);
    } else if (method == "client_secret_post") {
        body.emplace_back("client_id", context.client_id);
        // validate_client has already established that this method comes with a secret.
        body.emplace_back("client_secret", *context.client_secret);
    } else {
        // RFC 6749 section 2.3.1: both are form-encoded before the Basic encoding.
        auto pair = form::encode(context.client_id) + ":" + form::encode(*context.client_secret);
        headers.add("Authorization", "Basic " + core::base64::encode(pair));
    }
    // The scope is checked before the post although it is not added to the body here; it goes out
    // when `fields` carries it. read_tokens later measures the answer against it.
    if (context.scope) TRY_VOID(discovery::validate_scope(*context.scope));

    auto response = client.post(endpoint.text(), std::move(headers), form::encode_pairs(body));
    if (!response) return core::fail(transport_error(exchange_label, response.error()));
    auto text = TRY(checked_body(*response, exchange_label));
    return read_tokens(text, context, refresh);
}

core::Result<core::store::mcp::McpOAuth> read_tokens(std::string_view text,
                                                     const core::store::mcp::McpOAuth& context,
                                                     bool refresh) {
    // The text is read twice. This loose pass looks for an error or a wrong token type, so an
    // error object is reported as such and not as a token answer that lacks access_token.
    auto value = json::read_text(json::any, text, json::Reader::Strings::Hidden);
    if (!value) return core::fail(fmt::format("invalid {} response", exchange_label));
    if (value->is_object()) {
        // Any "error" member ends the exchange, even beside a token. Its text joins the message by
        // way of error_identifier if it is a string, and is left out otherwise.
        if (auto error = value->find("error"); error != value->end())
            return core::fail(fmt::format(
                "OAuth token exchange failed{}",
                error->is_string() ? error_identifier(error->get_ref<const std::string&>()) : ""));
        // The comparison ignores case, so "bearer" passes as well.
        if (auto type = value->find("token_type"); type != value->end())
            if (!type->is_string() || !ascii_iequal(type->get_ref<const std::string&>(), "Bearer"))
                return core::fail(
                    "OAuth server returned an unsupported token type; Bearer is required");
    }
    auto tokens = json::read_text(tokens_form, text, json::Reader::Strings::Hidden);
    if (!tokens) return core::fail("invalid OAuth token response");
    TRY_VOID(validate_access_token(tokens->access_token));
    if (tokens->refresh_token && !usable_text(*tokens->refresh_token))
        return core::fail("OAuth server returned an invalid refresh token");
    if (tokens->scope) {
        TRY_VOID(discovery::validate_scope(*tokens->scope));
        // Each returned item must have been asked for: with "read write" requested, "read" passes
        // and "read admin" fails. With no scope on record, a first exchange accepts what the
        // server names, while a refresh does not.
        bool broadened = false;
        if (!context.scope) {
            broadened = refresh;
        } else {
            auto asked = items(*context.scope);
            for (auto item : items(*tokens->scope))
                if (std::find(asked.begin(), asked.end(), item) == asked.end()) broadened = true;
        }
        if (broadened) return core::fail("OAuth token response broadened the requested scope");
    }
    std::optional<core::Time> expires_at;
    if (tokens->expires_in) expires_at = TRY(expiry(*tokens->expires_in));

    // Reached after the checks have passed, so a failure hands back no half-updated context.
    auto result = context;
    result.access_token = std::move(tokens->access_token);
    // A server may renew the access token alone; the previous refresh token then stays in use. An
    // omitted scope likewise keeps the old one.
    if (tokens->refresh_token) result.refresh_token = std::move(tokens->refresh_token);
    if (tokens->scope) result.scope = std::move(tokens->scope);
    // Assigned even when empty, because the old expiry belonged to the token just replaced.
    result.expires_at = expires_at;
    return result;
}

}  // namespace korvel::mcp::auth::oauth::token
