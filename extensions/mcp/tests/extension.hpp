#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/extension.hpp"
#include "core/session.hpp"
#include "extensions/mcp/mcp.hpp"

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

// "fail: {message}", or the contents as "text:{}", "json:{}", "file:{type}:{Base64}" by lines.
inline std::string shown(const core::session::ToolOutcome& outcome) {
    using core::session::Content;
    using core::session::ToolOutcome;
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return "fail: " + failure->message;
    if (const auto* skipped = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return "not run: " + skipped->reason;
    std::string text;
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (!text.empty()) text += "\n";
        if (const auto* t = std::get_if<Content::Text>(&content.kind))
            text += "text:" + t->text;
        else if (const auto* j = std::get_if<Content::Json>(&content.kind))
            text += "json:" + j->value.dump();
        else {
            const auto& file = std::get<core::session::File>(content.kind);
            text += "file:" + file.media_type + ":" + core::base64::encode(file.data);
        }
    }
    return text;
}

struct Called {
    std::string title;  // the task's header, as text
    core::session::ToolOutcome outcome;
};

// Invokes the tool of that name and advances its task to the end.
Called call(const core::extension::Extension& extension, const std::string& name,
            const nlohmann::json& arguments);

}  // namespace mcp::tests
