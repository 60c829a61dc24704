#include "providers/openai/json_member.hpp"

namespace openai {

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
