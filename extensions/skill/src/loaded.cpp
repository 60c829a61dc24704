#include "extensions/skill/src/loaded.hpp"

#include <algorithm>

#include "core/json/parse.hpp"
#include "core/variant.hpp"

namespace skill::loaded {

namespace {

using core::session::Event;
using core::session::ModelResponse;

// The string member "name" of a JSON object text (its last, as for any JSON value); none for
// anything else.
std::optional<std::string> requested_name(std::string_view arguments) {
    auto parsed = core::json::parse(arguments);
    if (parsed.syntax || parsed.trailing || parsed.root.kind != core::json::Node::Kind::Object)
        return std::nullopt;
    const core::json::Node* name = nullptr;
    for (const auto& member : parsed.root.members)
        if (member.key == "name") name = &member.value;
    if (!name || name->kind != core::json::Node::Kind::String) return std::nullopt;
    return name->text;
}

}  // namespace

Loaded Loaded::of(const std::vector<std::pair<core::Time, Event>>& events) {
    Loaded loaded;
    for (std::size_t index = 0; index < events.size(); ++index)
        loaded.feed(index, events[index].second);
    return loaded;
}

bool Loaded::feed(std::size_t index, const Event& event) {
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(&response->response.kind)) {
            if (call->name == "skill")
                pending_.insert_or_assign(call->id, Pending{index, {}});
            else
                pending_.erase(call->id);
        } else if (const auto* arguments =
                       std::get_if<ModelResponse::ToolArguments>(&response->response.kind)) {
            auto found = pending_.find(arguments->id);
            if (found != pending_.end()) found->second.arguments = arguments->arguments;
        }
        return false;
    }
    if (const auto* outcome = std::get_if<Event::ToolResult>(&event.kind))
        return result(index, *outcome);
    if (const auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
        std::erase_if(pending_,
                      [&](const auto& item) { return item.second.index >= rollback->to; });
        std::erase_if(loaded_, [&](const Entry& entry) { return entry.index >= rollback->to; });
        return true;
    }
    return false;
}

bool Loaded::result(std::size_t index, const Event::ToolResult& result) {
    auto found = pending_.find(result.id);
    if (found == pending_.end()) return false;
    auto arguments = std::move(found->second.arguments);
    pending_.erase(found);
    if (!std::holds_alternative<core::session::ToolOutcome::Output>(result.outcome.kind))
        return false;
    auto name = requested_name(arguments);
    if (!name || contains(*name)) return false;
    loaded_.push_back({index, std::move(*name)});
    return true;
}

bool Loaded::contains(std::string_view name) const {
    return std::any_of(loaded_.begin(), loaded_.end(),
                       [&](const Entry& entry) { return entry.name == name; });
}

}  // namespace skill::loaded
