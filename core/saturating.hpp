#pragma once

#include <cstdint>

namespace core {

// Counts from outside (a provider's usage) may be anything: a sum past the range stays at its
// largest value instead of wrapping around to a small one.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

template <class... Counts>
constexpr std::uint64_t saturating_sum(std::uint64_t first, Counts... more) noexcept {
    ((first = saturating_add(first, more)), ...);
    return first;
}

}  // namespace core
