#pragma once

#include <string>
#include <variant>

#include "core/base64.hpp"
#include "core/session.hpp"

namespace mcp::tests {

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

}  // namespace mcp::tests
