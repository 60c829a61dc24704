#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace provider_common::digest {

// The first `bytes` bytes (at most 32) of the SHA-256 digest of the text, in lower-case hex.
std::string sha256_hex(std::string_view text, std::size_t bytes);

}  // namespace provider_common::digest
