#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/tool.hpp"

// The agent's tools as the tools of the in-process MCP server `korvel`, and the way back from
// the names Claude Code gives them.
namespace claude::tools {

using core::provider::ModelProviderError;

inline constexpr std::string_view prefix = "mcp__korvel__";

// One tool under its three names.
struct ToolName {
    std::string wire;    // what Claude Code calls it: the prefix and `listed`
    std::string listed;  // its name in the MCP tool list
    std::string name;    // the agent's own name
};

// The name a tool travels under: itself when it is short and plain, else a digest of it.
std::string wire_name(std::string_view name);

class Tools {
  public:
    Tools() = default;
    static std::expected<Tools, ModelProviderError> make(
        const std::vector<core::extension::tool::ToolInfo>& tools);

    // The MCP tool descriptions, in the agent's order.
    const std::vector<nlohmann::json>& list() const { return list_; }
    bool empty() const { return list_.empty(); }

    // The tool of an MCP tools/call name.
    std::expected<ToolName, ModelProviderError> mcp(std::string_view listed) const;
    // The agent's name of a tool as a tool_use block names it.
    std::expected<std::string, ModelProviderError> original(std::string_view name) const;

  private:
    std::vector<nlohmann::json> list_;
    std::map<std::string, ToolName> names_;  // by wire name
};

}  // namespace claude::tools
