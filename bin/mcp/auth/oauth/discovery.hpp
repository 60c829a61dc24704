#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/mcp/auth/oauth/client.hpp"
#include "bin/mcp/auth/oauth/metadata.hpp"
#include "bin/mcp/auth/oauth/url.hpp"
#include "core/result.hpp"

// Finding the authorization server of an MCP server: its Bearer challenge, its protected-resource
// metadata, the authorization server's metadata and the scope to ask for.
namespace korvel::mcp::auth::oauth::discovery {

// The authorization server of the endpoint (already accepted by `secure_url`), validated, with
// the chosen scope.
core::Result<Metadata> discover(const Client& client, const Url& endpoint);

// The metadata published for the issuer, validated; its `issuer` equals the text byte for byte.
core::Result<Metadata> discover_issuer(const Client& client, std::string_view issuer);

// The metadata locations of the issuer, in the order to try.
std::vector<Url> issuer_candidates(const Url& issuer);

// The URL's origin with the path "/.well-known/{name}", followed by the URL's own path when
// `insert_path` is set and that path is not "/".
Url well_known(const Url& url, std::string_view name, bool insert_path);

// The issuer as a URL: `secure_url` under "OAuth issuer", without a query.
core::Result<Url> issuer_url(std::string_view issuer);

// Whether the metadata allows the flow: endpoints that `secure_url` accepts, PKCE S256, code
// responses and grants, and a client authentication method that the client has.
core::Result<void> validate(const Metadata& metadata);

}  // namespace korvel::mcp::auth::oauth::discovery
