/*
 * Makes the two texts of a browser login's code exchange: verifier draws the random secret, and
 * challenge derives from it the hash that can be given out first.
 */
#include "providers/openrouter/pkce.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/base64.hpp"
#include "platform/libcrypto.hpp"

using platform::libcrypto::api;

namespace openrouter::pkce {

namespace {

// RFC 4648 section 5: the standard encoding with "-" and "_" and without the "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string text = core::base64::encode(bytes);
    // 32 bytes encode to 44 characters of which the last is "=", so 43 remain.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

}  // namespace

std::optional<std::string> verifier() {
    std::array<std::uint8_t, 32> bytes{};
    if (api().rand_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return base64url(bytes);
}

std::string challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // The verifier's text is hashed, not the 32 bytes behind it. The buffer fits the largest
    // digest; size, set to 32 by SHA-256, marks the part to encode.
    if (api().digest(verifier.data(), verifier.size(), digest.data(), &size, api().sha256(),
                     nullptr) != 1)
        std::abort();  // SHA-256 of bytes in memory cannot fail
    return base64url(std::span(digest.data(), size));
}

}  // namespace openrouter::pkce
