#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bin/mcp/auth/oauth/client.hpp"
#include "core/json/read.hpp"

namespace korvel::mcp::auth::oauth::discovery {

using Names = std::vector<std::string>;

// Protected-resource metadata (RFC 9728).
struct ResourceMetadata {
    std::string resource;
    Names authorization_servers;
    std::optional<Names> scopes_supported;
};

// Authorization-server metadata (RFC 8414, OpenID Connect Discovery), and the result of
// discovery with the scope it chose.
struct Metadata {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    std::optional<Names> token_endpoint_auth_methods_supported;
    std::optional<Names> code_challenge_methods_supported;
    std::optional<Names> response_types_supported;
    std::optional<Names> grant_types_supported;
    std::optional<Names> scopes_supported;
    bool authorization_response_iss_parameter_supported = false;
    // Chosen by discovery, never read from the document.
    std::optional<std::string> scope;
};

namespace json = core::json;

inline constexpr auto names = json::list(json::text);

inline constexpr auto resource_metadata_form = object_only(json::record<ResourceMetadata>(
    "struct ResourceMetadata", json::required("resource", &ResourceMetadata::resource, json::text),
    json::required("authorization_servers", &ResourceMetadata::authorization_servers, names),
    json::optional("scopes_supported", &ResourceMetadata::scopes_supported, names)));

inline constexpr auto metadata_form = object_only(json::record<Metadata>(
    "struct Metadata", json::required("issuer", &Metadata::issuer, json::text),
    json::required("authorization_endpoint", &Metadata::authorization_endpoint, json::text),
    json::required("token_endpoint", &Metadata::token_endpoint, json::text),
    json::optional("registration_endpoint", &Metadata::registration_endpoint, json::text),
    json::optional("token_endpoint_auth_methods_supported",
                   &Metadata::token_endpoint_auth_methods_supported, names),
    json::optional("code_challenge_methods_supported", &Metadata::code_challenge_methods_supported,
                   names),
    json::optional("response_types_supported", &Metadata::response_types_supported, names),
    json::optional("grant_types_supported", &Metadata::grant_types_supported, names),
    json::optional("scopes_supported", &Metadata::scopes_supported, names),
    json::defaulted("authorization_response_iss_parameter_supported",
                    &Metadata::authorization_response_iss_parameter_supported, json::flag)));

}  // namespace korvel::mcp::auth::oauth::discovery
