#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/session.hpp"

// Small builders of session events for the export tests.
namespace events {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;

inline Event prompt(std::string text, std::optional<std::string> system = std::nullopt,
                    std::vector<core::session::File> files = {}) {
    return Event::Prompt{
        "anthropic", {"m", "v"}, std::move(system), std::move(text), std::move(files)};
}
inline Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}
inline Event answer(std::string text) {
    return response(ModelResponse::Text{std::move(text)});
}
inline Event thinking(std::string text) {
    return response(ModelResponse::Thinking{std::move(text)});
}
inline Event call(std::string id, std::string name) {
    return response(ModelResponse::ToolCall{std::move(id), std::move(name)});
}
inline Event arguments(std::string id, std::string text) {
    return response(ModelResponse::ToolArguments{std::move(id), std::move(text)});
}
inline Event result(std::string id, ToolOutcome outcome) {
    return Event::ToolResult{std::move(id), std::move(outcome)};
}
inline Event invocation() {
    return Event::Invocation{"anthropic", "m", "v"};
}
inline Event title(std::string text) {
    return Event::Title{std::move(text), std::nullopt};
}

inline core::session::Session session_of(std::vector<Event> list, std::string id = "s1") {
    core::session::Session session{std::move(id), {}, core::Time{}};
    for (auto& event : list)
        session.events.emplace_back(core::Time{}, std::move(event));
    return session;
}

}  // namespace events
