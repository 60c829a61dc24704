#pragma once

#include <cstddef>

namespace core::provider {

// The most one answer of a model may hold of its text, of its thinking and of each tool call's
// arguments: far above any real answer, so that a stream without end cannot take all memory.
inline constexpr std::size_t answer_limit = std::size_t{64} << 20;

}  // namespace core::provider
