/*
 * Hashes a text through the libcrypto binding and writes the leading bytes of the digest as hex.
 */
#include "providers/common/digest.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/libcrypto.hpp"

namespace provider_common::digest {

std::string sha256_hex(std::string_view text, std::size_t bytes) {
    const auto& api = platform::libcrypto::api();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    api.digest(text.data(), text.size(), digest.data(), &length, api.sha256(), nullptr);
    std::string hex;
    // Two digits per byte: 4 bytes give 8 characters, and asking for 40 stops at the digest's 32.
    for (std::size_t i = 0; i < bytes && i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace provider_common::digest
