#pragma once

#include <expected>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "providers/common/chat/messages.hpp"

// The chat messages of a session for xAI, on the shared chat-completions engine.
namespace xai {

using provider_common::chat::AssistantTurn;

// The messages of the session's replayed history, ending with the continuation prompt when the
// history ends with an answer.
std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session);

// The content of the tool message for the outcome.
std::string tool_output(const core::session::ToolOutcome& outcome);

// Appends "Continue from where you stopped." when the list ends with an assistant message.
void continue_response(std::vector<nlohmann::json>& messages);

}  // namespace xai
