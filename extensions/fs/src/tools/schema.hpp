#pragma once

#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

// The pieces of the file tools' parameter schemas.
namespace fs::tools::schema {

// An object of the properties, the required ones named, and no other properties.
nlohmann::json object(nlohmann::json properties, std::initializer_list<std::string_view> required);

// A string property.
nlohmann::json text(std::string_view description);

// A boolean property that is false unless given.
nlohmann::json flag(std::string_view description);

// A path relative to the workspace root, such as the example.
nlohmann::json path(std::string_view example);

}  // namespace fs::tools::schema
