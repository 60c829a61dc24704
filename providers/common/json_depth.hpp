#pragma once

namespace provider_common {

// How deep the walks over JSON error bodies go; deeper values count as absent, so that a
// hostile body cannot exhaust the stack.
inline constexpr int json_depth_limit = 128;

}  // namespace provider_common
