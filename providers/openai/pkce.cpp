#include "providers/openai/pkce.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/libcrypto.hpp"
#include "providers/openai/base64url.hpp"

using platform::libcrypto::api;

namespace openai::pkce {

std::optional<std::string> random(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    if (api().rand_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    return base64url::encode(bytes);
}

std::string challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (api().digest(verifier.data(), verifier.size(), digest.data(), &size, api().sha256(),
                     nullptr) != 1)
        std::abort();  // SHA-256 of bytes in memory cannot fail
    return base64url::encode(std::span(digest.data(), size));
}

}  // namespace openai::pkce
