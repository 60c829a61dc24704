#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace korvel::mcp::auth::oauth::discovery {

// What discovery takes from the Bearer challenges of a `WWW-Authenticate` answer.
struct Challenge {
    std::optional<std::string> scope;
    std::optional<std::string> resource_metadata;
};

// Reads every value of the header, in order; other schemes and parameters are ignored.
// Failures: "invalid OAuth Bearer challenge", "conflicting OAuth Bearer challenge parameters".
core::Result<Challenge> read_challenges(std::span<const std::string_view> values);

}  // namespace korvel::mcp::auth::oauth::discovery
