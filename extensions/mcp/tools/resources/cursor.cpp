/*
 * Turns a map of per-server list positions into one opaque text and back. The two functions must
 * agree on the JSON between them: a plain string for the start of a page, an object for a place
 * within one.
 */
#include "extensions/mcp/tools/resources/cursor.hpp"

#include <nlohmann/json.hpp>

#include "core/base64.hpp"

namespace mcp::tools::resources::cursor {

using nlohmann::json;

// Cursor "a" with skip 0 becomes "a"; cursor "a" with skip 5 becomes {"cursor":"a","skip":5}; no
// cursor with skip 5 becomes {"skip":5}.
std::string encode(const std::map<std::string, Position>& positions) {
    json object = json::object();
    for (const auto& [server, position] : positions) {
        if (position.cursor && position.skip == 0) {
            object[server] = *position.cursor;
            continue;
        }
        json within = {{"skip", position.skip}};
        if (position.cursor) within["cursor"] = *position.cursor;
        object[server] = std::move(within);
    }
    return core::base64::encode_url(object.dump());
}

std::optional<std::map<std::string, Position>> decode(std::string_view text) {
    auto bytes = core::base64::decode_url(text);
    if (!bytes) return std::nullopt;
    // With the last argument false, malformed JSON gives a discarded value instead of an
    // exception, and the object test below turns it down.
    auto object = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!object.is_object() || object.empty()) return std::nullopt;
    std::map<std::string, Position> positions;
    for (const auto& [server, value] : object.items()) {
        if (value.is_string()) {
            positions.emplace(server, Position{value.get<std::string>(), 0});
            continue;
        }
        if (!value.is_object()) return std::nullopt;
        auto skip = value.find("skip");
        auto cursor = value.find("cursor");
        // A skip of -1 or 1.5 is refused. The size test refuses unknown members: one member
        // without a cursor, two with it.
        if (skip == value.end() || !skip->is_number_unsigned() ||
            value.size() != (cursor == value.end() ? 1u : 2u) ||
            (cursor != value.end() && !cursor->is_string()))
            return std::nullopt;
        Position position{std::nullopt, skip->get<std::uint64_t>()};
        if (cursor != value.end()) position.cursor = cursor->get<std::string>();
        positions.emplace(server, std::move(position));
    }
    return positions;
}

}  // namespace mcp::tools::resources::cursor
