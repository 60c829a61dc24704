#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/mcp/auth/oauth/client.hpp"
#include "bin/mcp/auth/oauth/metadata.hpp"
#include "core/mcp_server.hpp"
#include "core/result.hpp"

// The authorization server's registration and token endpoints.
namespace korvel::mcp::auth::oauth::token {

// A client registered for one login.
struct Registration {
    std::string client_id;
    std::string
        token_endpoint_auth_method;  // "none", "client_secret_basic" or "client_secret_post"
    std::optional<std::string> client_secret;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Registers a client (RFC 7591) for the redirect URI, with the method the metadata allows.
core::Result<Registration> register_client(const Client& client,
                                           const discovery::Metadata& metadata,
                                           std::string_view redirect_uri);

// Sends the grant's fields to the context's token endpoint, authenticated as its client, and
// gives the context with the new tokens. `refresh` refuses an answer that names a scope when
// none was asked for.
core::Result<core::store::mcp::McpOAuth> request(const Client& client,
                                                 const core::store::mcp::McpOAuth& context,
                                                 const Fields& fields, bool refresh);

// The registration endpoint's answer (the body of a successful one), read and checked: it
// keeps the redirect URI and assigns a method that the client has, with a usable identifier and
// the secret its method needs.
core::Result<Registration> read_registration(std::string_view text, std::string_view redirect_uri);

// The token endpoint's answer (the body of a successful one) read into the context: a Bearer
// access token of the token syntax, a usable refresh token, a scope no broader than the one
// asked for (`refresh`: none when none was asked for), an expiry within the time range. Its
// failures never quote the answer.
core::Result<core::store::mcp::McpOAuth> read_tokens(std::string_view text,
                                                     const core::store::mcp::McpOAuth& context,
                                                     bool refresh);

// A client identifier, and the secret that its method needs, fit to be sent.
core::Result<void> validate_client(std::string_view client_id,
                                   const std::optional<std::string>& client_secret,
                                   std::string_view method);

// An access token of the b64token syntax (RFC 6750) that makes a valid header value.
core::Result<void> validate_access_token(std::string_view token);

}  // namespace korvel::mcp::auth::oauth::token
