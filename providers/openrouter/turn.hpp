#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/fault.hpp"
#include "core/session.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/openrouter/openrouter.hpp"

// The assistant messages of an OpenRouter request, built from the recorded items of responses.
namespace openrouter {

// The recorded Response events of one answer, in order.
using Items = std::vector<std::reference_wrapper<const core::session::Event>>;

// The assistant message being built; empty when all four parts are.
struct AssistantTurn {
    std::string content;
    std::string reasoning;
    std::vector<nlohmann::json> reasoning_details;
    std::vector<nlohmann::json> tool_calls;  // tool-call objects

    // Adds an answer's items, its calls under the ids that `ids` gives them. Without a model name
    // the push is strict (an unreadable reasoning state fails); with one it is lenient and replays
    // an interrupted answer for that model: unusable states are left out and thinking may become
    // text where it happened.
    Outcome<void> push(const Items& items, std::optional<std::string_view> model,
                       provider_common::call_ids::Wire& ids);

    bool empty() const;
    // The message: `content` always, the other parts when not empty.
    nlohmann::json into_message() &&;
};

// The reasoning details of a provider-state text: a JSON list of values.
std::expected<std::vector<nlohmann::json>, core::json::Fault> read_details(std::string_view state);

// Whether the service accepts the reasoning details back: not empty, and every element of a
// known format and a type with the members it needs (a text of Anthropic's or of no format
// needs its signature).
bool replayable_details(const std::vector<nlohmann::json>& details);

// The text of a tool message for the outcome.
std::string tool_output(const core::session::ToolOutcome& outcome);

}  // namespace openrouter
