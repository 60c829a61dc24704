#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The URL-safe Base64 alphabet without padding (RFC 4648 section 5), as JWTs and PKCE use it.
namespace openai::base64url {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict: only the URL-safe alphabet, no "=" and no unused bits set in the last symbol.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace openai::base64url
