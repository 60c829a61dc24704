#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace korvel::auth::fallback {

// Offers a login when no usable provider (or the named model's account) is logged in. It acts
// only when standard input, output and error are all consoles, and it needs the interactive
// login of the auth commands, which are not available yet: until they land it does nothing, so a
// missing login shows as the provider's own "not logged in" error.
inline core::Result<void> ensure(const std::optional<std::string>& /*model*/) {
    return {};
}

}  // namespace korvel::auth::fallback
