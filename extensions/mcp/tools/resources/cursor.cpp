#include "extensions/mcp/tools/resources/cursor.hpp"

#include <nlohmann/json.hpp>

#include "core/base64.hpp"

namespace mcp::tools::resources::cursor {

using nlohmann::json;

std::string encode(const std::map<std::string, std::string>& cursors) {
    return core::base64::encode_url(json(cursors).dump());
}

std::optional<std::map<std::string, std::string>> decode(std::string_view text) {
    auto bytes = core::base64::decode_url(text);
    if (!bytes) return std::nullopt;
    auto object = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!object.is_object() || object.empty()) return std::nullopt;
    std::map<std::string, std::string> cursors;
    for (const auto& [server, value] : object.items()) {
        if (!value.is_string()) return std::nullopt;
        cursors.emplace(server, value.get<std::string>());
    }
    return cursors;
}

}  // namespace mcp::tools::resources::cursor
