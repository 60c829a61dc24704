#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Proof Key for Code Exchange (RFC 7636) with the method S256.
namespace openai::pkce {

// `length` random bytes of the operating system, URL-safe Base64 without padding; none when the
// random source fails.
std::optional<std::string> random(std::size_t length);

// The URL-safe Base64 (unpadded) of the SHA-256 digest of the verifier's text.
std::string challenge(std::string_view verifier);

}  // namespace openai::pkce
