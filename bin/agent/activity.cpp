/*
 * Turns recorded session events into a short status line and returns it when it differs from the
 * one held. A requested call stores its name under its identifier, so that the later start event,
 * looked up by identifier alone, can name the tool.
 */
#include "bin/agent/activity.hpp"

#include <fmt/format.h>

namespace korvel::agent::activity {

using core::session::Event;
using core::session::ModelResponse;

std::optional<std::string> Activity::feed(const Event& event) {
    std::optional<std::string> candidate;
    if (auto* start = std::get_if<Event::ToolStart>(&event.kind)) {
        // An identifier with no stored name gives no candidate, so the line shown before stays.
        if (auto found = tools_.find(start->id); found != tools_.end())
            candidate = fmt::format("Running {}", found->second);
    } else if (std::holds_alternative<Event::ToolResult>(event.kind) ||
               std::holds_alternative<Event::Invocation>(event.kind)) {
        candidate = "Thinking";
    } else if (auto* response = std::get_if<Event::Response>(&event.kind)) {
        const auto& item = response->response.kind;
        if (std::holds_alternative<ModelResponse::Text>(item)) {
            candidate = "Writing";
        } else if (std::holds_alternative<ModelResponse::Thinking>(item)) {
            candidate = "Thinking";
        } else if (auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
            tools_[call->id] = call->name;
            candidate = fmt::format("Preparing {}", call->name);
        }
    }
    // After `forget()` the held line is empty, so even a repeated candidate is returned.
    if (!candidate || candidate == line_) return std::nullopt;
    line_ = candidate;
    return candidate;
}

std::string retrying(std::uint64_t seconds) {
    return fmt::format("Retrying in {}s", seconds);
}

}  // namespace korvel::agent::activity
