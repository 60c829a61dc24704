/*
 * Declares one listing implementation that serves two tools, which differ only in their Kind.
 * Listing adapts the free functions to the Tool interface by passing them its Kind and the shared
 * servers. The two final classes at the end do no more than fix the Kind.
 */
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/mcp/tools/resources/servers.hpp"

namespace mcp::tools::resources::list {

// What one of the two listing tools lists.
struct Kind {
    // The fields are views and own no text, so they must point to storage that lasts, such as the
    // literals below. This name also goes to the argument parser.
    std::string_view tool;
    std::string_view method;
    // Used twice: to find the entries in the server's result and to name the array in the tool's
    // own output.
    std::string_view key;  // the result's array
    // Goes into titles and failures, as in "List resource templates of files".
    std::string_view label;
    std::string_view description;
};

// Method and key belong together: a server's result for the method carries its entries under that
// key, so neither can be changed alone.
inline constexpr Kind resources{
    "mcp_list_resources", "resources/list", "resources", "resources",
    "Lists the resources of MCP servers, such as files or database schemas, with the URIs that "
    "`mcp_read_resource` reads."};
inline constexpr Kind templates{
    "mcp_list_resource_templates", "resources/templates/list", "resourceTemplates",
    "resource templates",
    "Lists the RFC 6570 URI templates of MCP server resources; fill in a template's variables to "
    "get a URI that `mcp_read_resource` reads."};

core::extension::tool::ToolInfo info(const Kind& kind, const Servers& servers);
// The listing of the chosen servers, asked all at once; their entries in server order.
core::session::ToolOutcome list(const Kind& kind, const Servers& servers,
                                const nlohmann::json& arguments);
std::unique_ptr<core::extension::tool::ToolTask> invoke(const Kind& kind,
                                                        std::shared_ptr<const Servers> servers,
                                                        const nlohmann::json& arguments);

// `mcp_list_resources` or `mcp_list_resource_templates`.
class Listing : public core::extension::tool::Tool {
  public:
    // Keeps the address of `kind`, so a temporary must not be passed. The two constants above have
    // static storage and fit.
    Listing(const Kind& kind, std::shared_ptr<const Servers> servers)
        : kind_(&kind), servers_(std::move(servers)) {}

    core::extension::tool::ToolInfo info() const override { return list::info(*kind_, *servers_); }
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session&) override {
        // The qualification is needed, since a plain `invoke` would find this member and not the
        // free function; the same holds for `info`.
        return list::invoke(*kind_, servers_, arguments);
    }

  private:
    const Kind* kind_;
    std::shared_ptr<const Servers> servers_;
};

}  // namespace mcp::tools::resources::list

namespace mcp::tools::resources::list_resources {

class ListResources final : public list::Listing {
  public:
    explicit ListResources(std::shared_ptr<const Servers> servers)
        : Listing(list::resources, std::move(servers)) {}
};

}  // namespace mcp::tools::resources::list_resources

namespace mcp::tools::resources::list_resource_templates {

class ListResourceTemplates final : public list::Listing {
  public:
    explicit ListResourceTemplates(std::shared_ptr<const Servers> servers)
        : Listing(list::templates, std::move(servers)) {}
};

}  // namespace mcp::tools::resources::list_resource_templates
