/*
 * Declares the tool that reads a resource. It holds only a share of the server set, and the work
 * is in a static function that takes all it needs as arguments, so that a task can run it without
 * the tool object.
 */
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/mcp/tools/resources/servers.hpp"

namespace mcp::tools::resources::read_resource {

// `mcp_read_resource`: one resource of one server by its URI.
class ReadResource final : public core::extension::tool::Tool {
  public:
    explicit ReadResource(std::shared_ptr<const Servers> servers) : servers_(std::move(servers)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    static core::session::ToolOutcome read(const Servers& servers, const nlohmann::json& arguments);

  private:
    std::shared_ptr<const Servers> servers_;
};

}  // namespace mcp::tools::resources::read_resource
