#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"

// JSON texts of the services, as values and back.
namespace provider_common::json_text {

// One whole JSON text as a value, read by the system's JSON reader (so nesting is bounded).
std::expected<nlohmann::json, core::json::Fault> parse(std::string_view text);

// The compact text of a value, keys in ascending order; bytes that are not UTF-8 become U+FFFD.
std::string compact(const nlohmann::json& value);

// The compact text of an object with one more member, whose value is already compact text: as
// `compact` would write the object holding it.
std::string compact_with(const nlohmann::json& object, std::string_view key,
                         std::string_view value);

}  // namespace provider_common::json_text
