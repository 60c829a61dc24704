/*
 * Makes the random text and the digest for a login; both call libcrypto through its function table
 * and encode the raw bytes as text.
 */
#include "providers/common/pkce.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/base64.hpp"
#include "platform/libcrypto.hpp"

using platform::libcrypto::api;

namespace provider_common::pkce {

std::optional<std::string> random(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    // Any result but 1 means the buffer was not filled, so its zeros must not be used.
    if (api().rand_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return core::base64::encode_url(bytes);
}

std::string challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (api().digest(verifier.data(), verifier.size(), digest.data(), &size, api().sha256(),
                     nullptr) != 1)
        std::abort();  // SHA-256 of bytes in memory cannot fail
    // The array has room for the largest digest; only the 32 bytes that SHA-256 wrote are encoded.
    return core::base64::encode_url(std::span(digest.data(), size));
}

}  // namespace provider_common::pkce
