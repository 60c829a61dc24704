#pragma once

#include <optional>
#include <string>
#include <string_view>

// Proof Key for Code Exchange (RFC 7636) with the method S256. The verifier stays in memory: it
// is sent once, to the key creation, and never shown or stored.
namespace openrouter::pkce {

// 32 random bytes of the operating system in the URL-safe Base64 alphabet without padding (43
// characters); none when the random source fails.
std::optional<std::string> verifier();

// The URL-safe Base64 (unpadded) of the SHA-256 digest of the verifier's text.
std::string challenge(std::string_view verifier);

}  // namespace openrouter::pkce
