#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bin/provider/registry.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"

namespace korvel::auth::login {

// Logs in to an account (asked for on a terminal when not given) with one of its provider's
// methods; the provider keeps the credential.
core::Result<void> login(const std::optional<std::string>& provider,
                         const std::optional<std::string>& method);

// The method to log in with: asked for on a terminal, starting on the one last used.
core::Result<core::provider::LoginMethodInfo> choose_method(
    const provider::Provider& provider, const std::vector<core::provider::LoginMethodInfo>& methods,
    const std::optional<std::string>& last);

// The methods' identifiers joined with ", ".
std::string identifiers(const std::vector<core::provider::LoginMethodInfo>& methods);

// The registry's provider identifiers joined with ", ".
std::string provider_ids();

}  // namespace korvel::auth::login
