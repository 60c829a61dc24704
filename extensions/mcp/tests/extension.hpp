#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/extension.hpp"
#include "core/session.hpp"
#include "extensions/mcp/mcp.hpp"
#include "extensions/mcp/tests/outcome_text.hpp"

// Calling the tools of the "mcp" extension as the agent loop does, and showing their outcomes.
namespace mcp::tests {

inline std::vector<std::shared_ptr<core::extension::tool::Tool>> tools_of(
    const core::extension::Extension& extension) {
    std::vector<std::shared_ptr<core::extension::tool::Tool>> tools;
    for (const auto& item : extension.items)
        if (const auto* tool =
                std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
            tools.push_back(*tool);
    return tools;
}

inline std::vector<std::string> tool_names(const core::extension::Extension& extension) {
    std::vector<std::string> names;
    for (const auto& tool : tools_of(extension))
        names.push_back(tool->info().name);
    return names;
}

struct Called {
    std::string title;  // the task's header, as text
    core::session::ToolOutcome outcome;
};

// Invokes the tool of that name and advances its task to the end.
Called call(const core::extension::Extension& extension, const std::string& name,
            const nlohmann::json& arguments);

}  // namespace mcp::tests
