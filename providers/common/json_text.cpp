/*
 * Reads and writes JSON texts; compact_with builds an object's text by hand, so that a value
 * already written need not be parsed again.
 */
#include "providers/common/json_text.hpp"

#include "core/json/any.hpp"
#include "core/json/read.hpp"

namespace provider_common::json_text {

std::expected<nlohmann::json, core::json::Fault> parse(std::string_view text) {
    return core::json::read_text(core::json::any, text);
}

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_with(const nlohmann::json& object, std::string_view key,
                         std::string_view value) {
    std::string text = "{";
    bool placed = false;
    auto member = [&](std::string_view name, std::string_view written) {
        if (text.size() > 1) text += ',';
        text += compact(nlohmann::json(name));
        text += ':';
        text += written;
    };
    for (const auto& [name, item] : object.items()) {
        // The new member goes before the first greater key, as items() runs in ascending order:
        // "b" with value 2 turns {"a":1,"c":3} into {"a":1,"b":2,"c":3}.
        if (!placed && key < name) {
            member(key, value);
            placed = true;
        }
        // A member already under `key` is skipped, so the new value replaces it instead of giving
        // the key twice.
        if (name != key) member(name, compact(item));
    }
    if (!placed) member(key, value);
    text += '}';
    return text;
}

}  // namespace provider_common::json_text
