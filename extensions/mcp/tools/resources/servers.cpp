/*
 * Looks up servers by exact name in a fixed list and shows that list to the model, as an error
 * message or as the enum of a parameter schema; a separate function trims a listed item for
 * display. Lookup and schema read the same vector, so the schema offers just the names that the
 * lookup accepts.
 */
#include "extensions/mcp/tools/resources/servers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mcp::tools::resources {

using nlohmann::json;

std::shared_ptr<const Servers> Servers::make(std::vector<Server> servers) {
    return std::make_shared<const Servers>(std::move(servers));
}

core::Result<Server> Servers::get(std::string_view name) const {
    // Needed only when nothing matches, and by then the loop has gathered the names of the whole
    // list.
    std::vector<std::string_view> names;
    for (const auto& server : servers_) {
        if (server.name == name) return server;
        names.push_back(server.name);
    }
    return core::fail(fmt::format(
        "MCP server `{}` does not exist or has no resources (servers with resources: {})", name,
        fmt::join(names, ", ")));
}

json Servers::schema(std::string_view description) const {
    json names = json::array();
    for (const auto& server : servers_)
        names.push_back(server.name);
    return {{"type", "string"}, {"enum", std::move(names)}, {"description", description}};
}

std::optional<json> entry(std::string_view server, const json& item) {
    if (!item.is_object()) return std::nullopt;
    json result = {{"server", server}};
    for (const auto& [key, value] : item.items())
        if (key != "icons" && key != "_meta") result[key] = value;
    return result;
}

}  // namespace mcp::tools::resources
