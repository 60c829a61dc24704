#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

// The protocol versions the client speaks, and how it names itself to servers.
namespace mcp::protocol {

// The modern era: no handshake, the version and identity travel in every request's "_meta".
inline constexpr std::string_view modern_version = "2026-07-28";
// The "initialize" handshake's versions, most preferred first.
inline constexpr std::array<std::string_view, 4> legacy_versions = {"2025-11-25", "2025-06-18",
                                                                    "2025-03-26", "2024-11-05"};

// {"name": "korvel", "version": "0.0.87"}.
nlohmann::json client_info();
// The "_meta" member of a modern-era request: the version, the identity and the (empty)
// capabilities.
nlohmann::json modern_meta(std::string_view version);

}  // namespace mcp::protocol
