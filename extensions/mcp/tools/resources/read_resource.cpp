/*
 * Reads one resource from one server and turns the result into tool output. invoke only prepares a
 * title and a task; the task calls read, which parses the arguments, finds the server, sends the
 * request and checks the shape of the reply. Each step that fails ends the call with a Failure.
 */
#include "extensions/mcp/tools/resources/read_resource.hpp"

#include <string>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/mcp/tools/tools.hpp"

namespace mcp::tools::resources::read_resource {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;

constexpr std::string_view tool_name = "mcp_read_resource";

struct Parameters {
    std::string server;
    std::string uri;
};

// Both members are required, as in the schema of info; the two have to be changed together.
constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("server", &Parameters::server, json::text),
    json::required("uri", &Parameters::uri, json::text));

}  // namespace

core::extension::tool::ToolInfo ReadResource::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"server", "uri"}},
        {"properties",
         {{"server", servers_->schema("Server that exposes the resource.")},
          {"uri",
           {{"type", "string"},
            {"description", "Resource URI, with the variables of a template filled in."}}}}}};
    return {std::string(tool_name), "Reads an MCP server resource by its URI.", std::move(schema),
            false};
}

std::unique_ptr<core::extension::tool::ToolTask> ReadResource::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    // Parsed here for the title alone. Bad arguments give the general title, and the error comes
    // from read, which parses them again.
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    std::string title = parameters
                            ? fmt::format("Read {} from {}", parameters->uri, parameters->server)
                            : std::string("Read an MCP resource");
    // Captures a share of the servers and a copy of the arguments, not `this`, so the task does
    // not depend on the tool object staying alive. That works because read is static.
    return extension_common::tool::once(std::nullopt, title, [servers = servers_, arguments] {
        return std::pair{read(*servers, arguments), extension_common::view::Details{}};
    });
}

ToolOutcome ReadResource::read(const Servers& servers, const nlohmann::json& arguments) {
    auto parameters = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parameters) return ToolOutcome::Failure{parameters.error().message()};
    auto server = servers.get(parameters->server);
    if (!server) return ToolOutcome::Failure{server.error().message()};
    auto result = server->client->read_resource(parameters->uri);
    if (!result) return capped(ToolOutcome::Failure{result.error().display()});
    // find is called only on an object; for other JSON the end iterator stands in, and the test
    // below rejects the result before comparing it.
    auto contents = result->is_object() ? result->find("contents") : result->end();
    if (!result->is_object() || contents == result->end() || !contents->is_array())
        return ToolOutcome::Failure{"`resources/read` result has no `contents` array"};
    // A single element is returned as content of its own if from_resource can convert it. If it
    // cannot, or if there are none or several, the elements are returned as a JSON array, so an
    // empty `contents` gives [].
    if (contents->size() == 1)
        if (auto content = from_resource((*contents)[0]))
            return capped(ToolOutcome::Output{{std::move(*content)}});
    nlohmann::json copy = nlohmann::json::array();
    for (const auto& element : *contents)
        copy.push_back(without_meta(element));
    return capped(ToolOutcome::Output{{core::session::Content::Json{std::move(copy)}}});
}

}  // namespace mcp::tools::resources::read_resource
