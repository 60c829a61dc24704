#pragma once

#include <concepts>
#include <type_traits>

namespace core {

// For the tagged unions `struct X { using Kind = std::variant<...>; Kind kind; }`: lets each kind
// convert to X directly, without naming the variant.
template <class T, class Self, class Kind>
concept KindOf = !std::same_as<std::remove_cvref_t<T>, Self> && std::constructible_from<Kind, T>;

}  // namespace core
