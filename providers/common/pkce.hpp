#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Proof Key for Code Exchange (RFC 7636) with the method S256, for the browser logins.
namespace provider_common::pkce {

// `length` random bytes of the operating system in URL-safe Base64 without padding (32 bytes
// make 43 characters); none when the random source fails. Serves as verifier and as state.
std::optional<std::string> random(std::size_t length);

// The URL-safe Base64 (unpadded) of the SHA-256 digest of the verifier's text.
std::string challenge(std::string_view verifier);

}  // namespace provider_common::pkce
