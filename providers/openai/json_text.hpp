#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"

namespace openai {

// One whole JSON text as a value, read by the system's JSON reader.
std::expected<nlohmann::json, core::json::Fault> parse_json(std::string_view text);

// The compact text of a value, keys in ascending order; bytes that are not UTF-8 become U+FFFD.
std::string compact(const nlohmann::json& value);

// The value at the keys, each of which must name a member of an object; null when absent.
const nlohmann::json* member(const nlohmann::json& value, std::initializer_list<const char*> keys);

// The string at the keys, when there is one.
const std::string* string_at(const nlohmann::json& value, std::initializer_list<const char*> keys);

}  // namespace openai
