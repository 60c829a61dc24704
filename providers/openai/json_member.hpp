#pragma once

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

// Walking down the members of JSON values.
namespace openai {

// The value at the keys, each of which must name a member of an object; null when absent.
const nlohmann::json* member(const nlohmann::json& value, std::initializer_list<const char*> keys);

// The string at the keys, when there is one.
const std::string* string_at(const nlohmann::json& value, std::initializer_list<const char*> keys);

}  // namespace openai
