#pragma once

#include <string>
#include <string_view>

#include "bin/mcp/auth/oauth/client.hpp"
#include "bin/mcp/auth/oauth/url.hpp"
#include "core/mcp_server.hpp"
#include "core/result.hpp"

// The OAuth client of protected HTTP MCP servers: the authorization-code login with PKCE over a
// loopback redirect, and the refresh of its tokens.
namespace korvel::mcp::auth::oauth {

// A login in progress, from `begin` to `complete`.
struct Flow {
    std::string authorization_url;
    Url redirect_uri;
    std::string state;
    std::string code_verifier;
    // The credential to fill with the tokens: the client's registration, the issuer and the
    // token endpoint of discovery, and the scope it chose.
    core::store::mcp::McpOAuth credential;
    Client client;
    bool issuer_promised = false;

    // Checks the URL that the browser was sent back to and exchanges its code for tokens.
    core::Result<core::store::mcp::McpOAuth> complete(std::string_view callback) &&;
};

// Discovers the MCP server's authorization server, registers a client for the redirect URI and
// builds the authorization URL.
core::Result<Flow> begin(std::string_view resource, std::string_view redirect_uri);

// Renews a saved credential with its refresh token, at its saved token endpoint.
core::Result<core::store::mcp::McpOAuth> refresh(const core::store::mcp::McpOAuth& saved);

// 32 random bytes in unpadded base64url: 43 characters.
core::Result<std::string> random();

}  // namespace korvel::mcp::auth::oauth
