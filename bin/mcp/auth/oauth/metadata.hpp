/*
 * Defines the two metadata documents of discovery and the forms that read them from JSON. The
 * forms decide only which members must be present and of which JSON type; `validate` and the
 * discovery functions check what the values mean. Both are wrapped in `object_only`, so a JSON
 * array is refused.
 */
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
    // Required, yet an empty list still reads; `discover` refuses it, and otherwise uses the first
    // entry.
    Names authorization_servers;
    std::optional<Names> scopes_supported;
};

// Authorization-server metadata (RFC 8414, OpenID Connect Discovery), and the result of
// discovery with the scope it chose.
struct Metadata {
    // Kept as the received text because discovery and the login callback compare it byte for byte.
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    // In this and the next three lists, absent differs from empty: `validate` takes an absent list
    // as no restriction, but an empty one as supporting nothing. Reading a missing member as an
    // empty list would refuse servers that leave it out.
    std::optional<Names> token_endpoint_auth_methods_supported;
    std::optional<Names> code_challenge_methods_supported;
    std::optional<Names> response_types_supported;
    std::optional<Names> grant_types_supported;
    std::optional<Names> scopes_supported;
    // When true, a callback without "iss" is refused. Servers that do not state it keep the
    // default, and "iss" is then checked only if it is sent.
    bool authorization_response_iss_parameter_supported = false;
    // Chosen by discovery, never read from the document.
    std::optional<std::string> scope;
};

inline constexpr auto names = core::json::list(core::json::text);

inline constexpr auto resource_metadata_form = object_only(core::json::record<ResourceMetadata>(
    "struct ResourceMetadata",
    core::json::required("resource", &ResourceMetadata::resource, core::json::text),
    core::json::required("authorization_servers", &ResourceMetadata::authorization_servers, names),
    core::json::optional("scopes_supported", &ResourceMetadata::scopes_supported, names)));

// A member added to `Metadata` stays at its default until it is listed here. `scope` is left out
// on purpose, so a document cannot set it.
inline constexpr auto metadata_form = object_only(core::json::record<Metadata>(
    "struct Metadata", core::json::required("issuer", &Metadata::issuer, core::json::text),
    core::json::required("authorization_endpoint", &Metadata::authorization_endpoint,
                         core::json::text),
    core::json::required("token_endpoint", &Metadata::token_endpoint, core::json::text),
    core::json::optional("registration_endpoint", &Metadata::registration_endpoint,
                         core::json::text),
    core::json::optional("token_endpoint_auth_methods_supported",
                         &Metadata::token_endpoint_auth_methods_supported, names),
    core::json::optional("code_challenge_methods_supported",
                         &Metadata::code_challenge_methods_supported, names),
    core::json::optional("response_types_supported", &Metadata::response_types_supported, names),
    core::json::optional("grant_types_supported", &Metadata::grant_types_supported, names),
    core::json::optional("scopes_supported", &Metadata::scopes_supported, names),
    core::json::defaulted("authorization_response_iss_parameter_supported",
                          &Metadata::authorization_response_iss_parameter_supported,
                          core::json::flag)));

}  // namespace korvel::mcp::auth::oauth::discovery
