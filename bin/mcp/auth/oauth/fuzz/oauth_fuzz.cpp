// Fuzzes what the OAuth client of MCP servers reads from outside: the `WWW-Authenticate`
// challenges of an answer ("w", one header value a line), a URL as the policy takes it ("u"),
// protected-resource metadata ("r") and authorization-server metadata ("m") with what discovery
// derives from them, and the answers of the token ("t", "T" for a refresh) and registration
// ("g") endpoints. The input's first byte picks the reader; the rest is its text.
//
// Invariants: no reader fails but as a value; no message holds a raw control character; the
// failures of the challenge, token and registration readers are their fixed messages (never
// the answer's text); a URL the policy accepts is https or loopback http without user
// information or fragment, and its text parses to itself; the metadata locations of an issuer
// are URLs, none twice; a token answer that is taken gives an access token of the token syntax
// and a scope within the one asked for (a refresh none, when none was asked for); a registration
// keeps the redirect URI.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bin/mcp/auth/oauth/challenge.hpp"
#include "bin/mcp/auth/oauth/discovery.hpp"
#include "bin/mcp/auth/oauth/metadata.hpp"
#include "bin/mcp/auth/oauth/scope.hpp"
#include "bin/mcp/auth/oauth/token.hpp"
#include "bin/mcp/auth/oauth/url.hpp"

namespace {

namespace oauth = korvel::mcp::auth::oauth;
namespace discovery = oauth::discovery;
namespace json = core::json;

constexpr std::string_view redirect_uri = "http://127.0.0.1:4321/callback";

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_message(const core::Error& error) {
    auto message = error.message();
    if (message.empty()) broken("a failure without a message", "");
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7f) broken("a message with a raw control character", message);
}

void check_fixed(const core::Error& error, std::initializer_list<std::string_view> fixed,
                 std::string_view coded = "") {
    check_message(error);
    auto message = error.message();
    if (std::find(fixed.begin(), fixed.end(), message) != fixed.end()) return;
    // "{prefix}: {code}", with a known error code.
    if (!coded.empty() && message.starts_with(std::string(coded) + ": ") &&
        !oauth::error_identifier(message.substr(coded.size() + 2)).empty())
        return;
    broken("a message that is none of the reader's own", message);
}

// The URL accepted by the policy, checked.
std::optional<oauth::Url> checked_url(std::string_view text, std::string_view label) {
    auto url = oauth::secure_url(text, label);
    if (!url) {
        check_message(url.error());
        return std::nullopt;
    }
    if (url->has_userinfo() || url->has_fragment()) broken("a URL with user information", text);
    if (url->scheme() != "https" && !(url->scheme() == "http" && oauth::loopback(*url)))
        broken("a URL that is not https or loopback http", text);
    auto again = oauth::Url::parse(url->text());
    if (!again || again->text() != url->text()) broken("a URL that parses to another", url->text());
    return std::move(*url);
}

void check_issuer(std::string_view issuer) {
    auto url = discovery::issuer_url(issuer);
    if (!url) {
        check_message(url.error());
        return;
    }
    std::set<std::string> seen;
    for (const auto& candidate : discovery::issuer_candidates(*url)) {
        if (!seen.insert(candidate.text()).second) broken("a metadata location twice", issuer);
        if (!oauth::Url::parse(candidate.text())) broken("a location that is no URL", issuer);
    }
    for (bool insert : {false, true})
        (void)discovery::well_known(*url, "oauth-protected-resource", insert);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return out;
        text.remove_prefix(end + 1);
    }
}

void check_challenges(std::string_view text) {
    auto values = lines(text);
    auto challenge = discovery::read_challenges(values);
    if (!challenge) {
        check_fixed(challenge.error(), {"invalid OAuth Bearer challenge",
                                        "conflicting OAuth Bearer challenge parameters"});
        return;
    }
    if (challenge->resource_metadata)
        (void)checked_url(*challenge->resource_metadata, "protected resource metadata");
    if (challenge->scope) {
        std::vector<std::string> server{"a", "openid", "offline_access"};
        auto scope = discovery::select_scope(challenge->scope, std::nullopt, server);
        if (!scope) check_message(scope.error());
    }
}

void check_resource(std::string_view text) {
    auto document =
        json::read_text(discovery::resource_metadata_form, text, json::Reader::Strings::Hidden);
    if (!document) return;
    (void)checked_url(document->resource, "metadata resource");
    for (const auto& server : document->authorization_servers)
        check_issuer(server);
    auto scope = discovery::select_scope(std::nullopt, document->scopes_supported,
                                         std::vector<std::string>{"openid", "x"});
    if (!scope) check_message(scope.error());
}

void check_metadata(std::string_view text) {
    auto document = json::read_text(discovery::metadata_form, text, json::Reader::Strings::Hidden);
    if (!document) return;
    check_issuer(document->issuer);
    if (auto valid = discovery::validate(*document); !valid) check_message(valid.error());
    for (const auto& challenge :
         {std::optional<std::string>(), std::optional<std::string>("x y")}) {
        auto scope = discovery::select_scope(challenge, std::nullopt, document->scopes_supported);
        if (!scope) {
            check_message(scope.error());
        } else if (*scope) {
            if (!discovery::validate_scope(**scope))
                broken("a chosen scope that is invalid", **scope);
        }
    }
}

std::vector<std::string_view> items(std::string_view scope) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto space = scope.find(' ', start);
        out.push_back(scope.substr(start, space - start));
        if (space == std::string_view::npos) return out;
        start = space + 1;
    }
}

void check_tokens(std::string_view text, bool refresh) {
    for (const auto& asked : {std::optional<std::string>(), std::optional<std::string>("a b")}) {
        core::store::mcp::McpOAuth context;
        context.resource = "https://h/mcp";
        context.access_token = "old";
        context.client_id = "client";
        context.issuer = "https://h";
        context.token_endpoint = "https://h/token";
        context.token_endpoint_auth_method = "none";
        context.scope = asked;
        auto tokens = oauth::token::read_tokens(text, context, refresh);
        if (!tokens) {
            check_fixed(tokens.error(),
                        {"invalid OAuth token exchange response", "OAuth token exchange failed",
                         "OAuth server returned an unsupported token type; Bearer is required",
                         "invalid OAuth token response",
                         "OAuth server returned an invalid bearer access token",
                         "OAuth server returned an invalid refresh token", "invalid OAuth scope",
                         "OAuth token response broadened the requested scope",
                         "OAuth token expiration overflows the supported time range"},
                        "OAuth token exchange failed");
            continue;
        }
        if (!oauth::token::validate_access_token(tokens->access_token))
            broken("an access token of another syntax", "");
        if (tokens->scope && tokens->scope != asked) {
            if (!asked) {
                // A first exchange may be given a scope; a refresh may not.
                if (refresh) broken("a refresh that took a scope none asked for", *tokens->scope);
                continue;
            }
            auto allowed = items(*asked);
            for (auto item : items(*tokens->scope))
                if (std::find(allowed.begin(), allowed.end(), item) == allowed.end())
                    broken("a broader scope taken", *tokens->scope);
        }
        if (tokens->client_id != context.client_id || tokens->resource != context.resource)
            broken("a token answer that changed the client", "");
    }
}

void check_registration(std::string_view text) {
    auto registration = oauth::token::read_registration(text, redirect_uri);
    if (!registration) {
        check_fixed(registration.error(),
                    {"invalid OAuth client registration response; dynamic registration may be "
                     "unsupported, use --token instead",
                     "OAuth registration returned different redirect URIs",
                     "OAuth registration returned an invalid client ID",
                     "OAuth client authentication requires a valid registered client secret",
                     "OAuth registration assigned an unsupported client authentication method; use "
                     "--token instead"});
        return;
    }
    if (!oauth::token::validate_client(registration->client_id, registration->client_secret,
                                       registration->token_endpoint_auth_method))
        broken("a registration whose client does not validate", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.empty()) return 0;
    char kind = text.front();
    text.remove_prefix(1);
    switch (kind) {
        case 'w':
            check_challenges(text);
            break;
        case 'u':
            (void)checked_url(text, "OAuth issuer");
            break;
        case 'r':
            check_resource(text);
            break;
        case 'm':
            check_metadata(text);
            break;
        case 't':
        case 'T':
            check_tokens(text, kind == 'T');
            break;
        case 'g':
            check_registration(text);
            break;
        default:
            break;
    }
    return 0;
}
