/*
 * Builds JSON Schema fragments as plain values: the property builders each return one schema,
 * which a caller places under a name in the properties given to `object`.
 */
#include "extensions/fs/src/tools/schema.hpp"

#include <string>

#include <fmt/format.h>

namespace fs::tools::schema {

nlohmann::json object(nlohmann::json properties, std::initializer_list<std::string_view> required) {
    // Made an array explicitly, since a default value is null and an empty `required` would then
    // not come out as `[]`.
    nlohmann::json names = nlohmann::json::array();
    for (auto name : required)
        names.push_back(std::string(name));
    return {
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", std::move(names)},
        {"additionalProperties", false},
    };
}

nlohmann::json text(std::string_view description) {
    return {{"type", "string"}, {"description", description}};
}

nlohmann::json flag(std::string_view description) {
    return {{"type", "boolean"}, {"default", false}, {"description", description}};
}

nlohmann::json path(std::string_view example) {
    return text(fmt::format(
        "Path relative to the workspace root, such as `{}`; avoid absolute paths.", example));
}

}  // namespace fs::tools::schema
