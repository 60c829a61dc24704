#include "extensions/mcp/prompt.hpp"

namespace mcp::prompt {

std::optional<std::string> prompt(bool tools, bool resources) {
    std::string text;
    if (tools)
        text =
            "Tools named `<server>_<tool>` come from MCP servers; use them for the services that "
            "they connect to.";
    if (resources) {
        if (!text.empty()) text += ' ';
        text += "Find and read the resources of MCP servers with the `mcp_*` resource tools.";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace mcp::prompt
