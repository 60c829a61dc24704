/*
 * Runs the authorization code login with PKCE and renews saved credentials. `begin` discovers the
 * server, registers a client and builds the authorization URL; the `Flow` it returns holds the
 * state, the verifier and a credential without tokens. `Flow::complete` checks the callback
 * against those values and exchanges the code through `token::request`. `refresh` needs no `Flow`:
 * it sends a saved credential to the same function with the refresh flag set.
 */
#include "bin/mcp/auth/oauth/oauth.hpp"

#include <array>
#include <map>

#include "bin/mcp/auth/oauth/discovery.hpp"
#include "bin/mcp/auth/oauth/token.hpp"
#include "core/text.hpp"
#include "providers/common/form.hpp"
#include "providers/common/pkce.hpp"

namespace korvel::mcp::auth::oauth {

namespace {

namespace form = provider_common::form;

// Parameters that `begin` sets itself. If the endpoint's own query already held one, the final URL
// would carry it twice, and the server might read the other value. A parameter added to the
// request in `begin` belongs here too.
constexpr std::array<std::string_view, 8> reserved{
    "response_type", "client_id", "redirect_uri",   "scope",
    "state",         "resource",  "code_challenge", "code_challenge_method",
};

}  // namespace

core::Result<std::string> random() {
    auto value = provider_common::pkce::random(32);
    if (!value) return core::fail("could not generate OAuth randomness");
    return std::move(*value);
}

core::Result<Flow> begin(std::string_view resource, std::string_view redirect_uri) {
    auto resource_url = TRY(secure_url(resource, "MCP resource"));
    auto redirect = TRY(secure_url(redirect_uri, "OAuth redirect URI"));
    // The redirect's query must be absent, since `complete` reads the callback's whole query as
    // the server's answer and compares only origin and path.
    if (!loopback(redirect) || redirect.query())
        return core::fail("OAuth redirect URI must be a loopback URL without a query");
    auto http = TRY(client());
    auto metadata = TRY(discovery::discover(http, resource_url));
    auto endpoint =
        TRY(secure_url(metadata.authorization_endpoint, "OAuth authorization endpoint"));
    // Tested before `register_client`, so an endpoint that is refused here leaves no registration
    // behind.
    if (endpoint.query())
        for (const auto& [name, value] : form::parse(*endpoint.query()))
            if (std::find(reserved.begin(), reserved.end(), name) != reserved.end())
                return core::fail(
                    "OAuth authorization endpoint contains reserved query parameters");
    auto registration = TRY(token::register_client(http, metadata, redirect.text()));
    // Two separate draws: the state travels in the URL and comes back in the callback, while the
    // verifier stays in the `Flow` and only its challenge is sent.
    auto verifier = TRY(random());
    auto state = TRY(random());

    form::Pairs parameters{
        {"response_type", "code"},
        {"client_id", registration.client_id},
        {"redirect_uri", redirect.text()},
        {"state", state},
        {"code_challenge", provider_common::pkce::challenge(verifier)},
        {"code_challenge_method", "S256"},
        {"resource", std::string(resource)},
    };
    if (metadata.scope) parameters.emplace_back("scope", *metadata.scope);
    std::string url = endpoint.text();
    url += endpoint.query() ? (endpoint.query()->empty() ? "" : "&") : "?";
    url += form::encode_pairs(parameters);

    // The resource is stored as the caller's text, the same text that was sent as the "resource"
    // parameter. The token members stay unset until `complete` has made the exchange.
    core::store::mcp::McpOAuth credential{
        .resource = std::string(resource),
        .client_id = std::move(registration.client_id),
        .client_secret = std::move(registration.client_secret),
        .issuer = metadata.issuer,
        .token_endpoint = metadata.token_endpoint,
        .scope = metadata.scope,
        .token_endpoint_auth_method = std::move(registration.token_endpoint_auth_method),
    };
    return Flow{std::move(url),
                std::move(redirect),
                std::move(state),
                std::move(verifier),
                std::move(credential),
                std::move(http),
                metadata.authorization_response_iss_parameter_supported};
}

// Callable only on an rvalue, as in std::move(flow).complete(text), which marks a login as good
// for one attempt.
core::Result<core::store::mcp::McpOAuth> Flow::complete(std::string_view callback) && {
    auto url = TRY(secure_url(core::text::trim(callback), "OAuth callback URL"));
    if (url.origin() != redirect_uri.origin() || url.path() != redirect_uri.path())
        return core::fail("OAuth callback does not match the registered redirect origin and path");
    std::map<std::string, std::string> query;
    // A repeated name is refused rather than resolved by taking the first or last value, so that
    // each check below sees the only value sent.
    for (auto& [name, value] : form::parse(url.query().value_or("")))
        if (!query.emplace(std::move(name), std::move(value)).second)
            return core::fail("OAuth callback contains duplicate parameters");
    auto find = [&](const char* name) -> const std::string* {
        auto it = query.find(name);
        return it == query.end() ? nullptr : &it->second;
    };
    // Comes before the other parameters are read: without the right state, neither an error nor a
    // code is taken as the answer to this login.
    if (auto* got = find("state"); got == nullptr || *got != state)
        return core::fail("OAuth callback state does not match this login");
    // An "iss" that is sent must match even if the server never promised one; a missing one is
    // refused only when it was promised.
    if (auto* iss = find("iss")) {
        if (*iss != credential.issuer)
            return core::fail("OAuth callback issuer does not match discovery");
    } else if (issuer_promised) {
        return core::fail("OAuth callback is missing the advertised issuer parameter");
    }
    // Looked at before the code, so a callback holding both is a failure and no token request is
    // made.
    if (auto* error = find("error"))
        return core::fail(fmt::format("OAuth authorization failed{}", error_identifier(*error)));
    auto* code = find("code");
    if (code == nullptr || core::text::is_blank(*code))
        return core::fail("OAuth callback has no authorization code");
    // Repeats the redirect URI in the same text as the authorization request, and reveals the
    // verifier whose challenge was sent there.
    return token::request(client, credential,
                          {{"grant_type", "authorization_code"},
                           {"code", *code},
                           {"redirect_uri", redirect_uri.text()},
                           {"code_verifier", code_verifier}},
                          false);
}

// The saved resource and issuer are checked again before use, because they come from the caller
// and not from a discovery made now.
core::Result<core::store::mcp::McpOAuth> refresh(const core::store::mcp::McpOAuth& saved) {
    TRY_VOID(secure_url(saved.resource, "saved MCP resource"));
    TRY_VOID(discovery::issuer_url(saved.issuer));
    if (!saved.refresh_token || core::text::is_blank(*saved.refresh_token))
        return core::fail("OAuth token cannot be refreshed; sign in again");
    token::Fields fields{{"grant_type", "refresh_token"}, {"refresh_token", *saved.refresh_token}};
    // A credential saved without a scope sends none, rather than an empty parameter.
    if (saved.scope) fields.emplace_back("scope", *saved.scope);
    auto http = TRY(client());
    return token::request(http, saved, fields, true);
}

}  // namespace korvel::mcp::auth::oauth
