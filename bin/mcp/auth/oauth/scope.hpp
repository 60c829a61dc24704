#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace korvel::mcp::auth::oauth::discovery {

// Scope tokens of printable ASCII but the space, the double quote and the backslash, separated
// by single spaces. Failure: "invalid OAuth scope".
core::Result<void> validate_scope(std::string_view scope);

// The scope to ask for: the challenge's, else the resource's, else what the server lists of
// "openid" and "offline_access"; each chosen name must be one the server (and, with a challenge,
// the resource) supports.
core::Result<std::optional<std::string>> select_scope(
    const std::optional<std::string>& challenge,
    const std::optional<std::vector<std::string>>& resource_scopes,
    const std::optional<std::vector<std::string>>& server_scopes);

}  // namespace korvel::mcp::auth::oauth::discovery
