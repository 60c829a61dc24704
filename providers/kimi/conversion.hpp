#pragma once

#include <expected>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/chat/body.hpp"
#include "providers/common/chat/messages.hpp"

// The chat messages of a session for Kimi, on the shared chat-completions engine.
namespace kimi {

using provider_common::chat::AssistantTurn;

// The messages of the session's replayed history; the continuation of a last answer is the
// request's (see provider_common::chat::body).
std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session);

// The content of the tool message for the outcome.
std::string tool_output(const core::session::ToolOutcome& outcome);

// The streamed request for the model: its path and compact body, or why there is none.
std::expected<provider_common::chat::Body, core::provider::ModelProviderError> body(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools);

}  // namespace kimi
