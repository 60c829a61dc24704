#pragma once

#include <optional>
#include <string_view>

#include "core/config.hpp"

namespace korvel::modes::config {

using core::store::config::Toggles;

// A toggle map's decision for one tool name: an exact key decides (even with null); otherwise
// the non-null pattern `prefix*` with the longest matching prefix; otherwise none.
std::optional<bool> decide(const Toggles& toggles, std::string_view name);

}  // namespace korvel::modes::config
