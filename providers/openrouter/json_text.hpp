#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"

namespace openrouter {

// One whole JSON text as a value, read by the system's JSON reader (so nesting is bounded).
std::expected<nlohmann::json, core::json::Fault> parse_json(std::string_view text);

// The compact text of a value, keys in ascending order; bytes that are not UTF-8 become U+FFFD.
std::string compact(const nlohmann::json& value);

}  // namespace openrouter
