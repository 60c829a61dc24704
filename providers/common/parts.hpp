#pragma once

#include <cstddef>
#include <string_view>

#include "core/provider_error.hpp"

namespace provider_common::parts {

// The most content blocks, output items or tool calls that one answer may open: far above any
// real answer, so that a stream of empty ones cannot take all memory. The decoder ends the
// answer with `too_many` at the first one past the limit, reading no more of the stream.
inline constexpr std::size_t limit = 10'000;

// "{label} answer exceeds the limit of 10000 {what}".
core::provider::ModelProviderError too_many(std::string_view label, std::string_view what);

}  // namespace provider_common::parts
