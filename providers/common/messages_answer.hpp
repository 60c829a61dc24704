#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "providers/common/call_ids.hpp"

// A recorded answer replayed as the assistant's content blocks of the Messages format, which the
// Anthropic API and Claude Code both take.
namespace provider_common::messages_answer {

using Responses = std::vector<std::reference_wrapper<const core::session::Event>>;

// A thinking block's signature, or a redacted block's data, as a provider state keeps it.
struct Reasoning {
    bool redacted = false;
    std::string carried;
};

// What the providers of the format replay differently.
struct Rules {
    // The reasoning of a stored state; none when it does not read.
    std::function<std::optional<Reasoning>(std::string_view state)> read;
    // Whether an interrupted answer may replay the state.
    std::function<bool(const Reasoning&)> replayable;
    // Whether an interrupted answer's thinking that no replayed state signs is kept as text.
    bool unsigned_thinking_as_text = false;
    // The request error of a state that does not read.
    std::string invalid_state;
    // The tool_use block of a call: its id on the wire, its name and its argument text.
    std::function<nlohmann::json(const std::string& id, const std::string& name,
                                 const std::string& arguments)>
        tool_use;
};

// The blocks of one answer (its Response events): text, thinking with its signature, redacted
// thinking and tool calls (under the ids that `ids` gives them), in order; blank texts are left
// out.
std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> assistant_content(
    const Responses& responses, bool interrupted, const Rules& rules, call_ids::Wire& ids);

}  // namespace provider_common::messages_answer
