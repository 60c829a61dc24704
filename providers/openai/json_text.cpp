#include "providers/openai/json_text.hpp"

#include "core/json/any.hpp"
#include "core/json/read.hpp"

namespace openai {

std::expected<nlohmann::json, core::json::Fault> parse_json(std::string_view text) {
    return core::json::read_text(core::json::any, text);
}

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* member(const nlohmann::json& value, std::initializer_list<const char*> keys) {
    const nlohmann::json* at = &value;
    for (const char* key : keys) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

const std::string* string_at(const nlohmann::json& value, std::initializer_list<const char*> keys) {
    const nlohmann::json* at = member(value, keys);
    if (at == nullptr || !at->is_string()) return nullptr;
    return at->get_ptr<const std::string*>();
}

}  // namespace openai
