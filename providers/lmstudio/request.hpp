#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/chat/body.hpp"
#include "providers/common/chat/messages.hpp"

// The chat request of LM Studio, on the shared chat-completions engine.
namespace lmstudio::request {

using provider_common::chat::AssistantTurn;

// Where the chat request goes below the server's root.
inline constexpr std::string_view chat_path = "v1/chat/completions";

// The messages of the session's replayed history, without the system message; an answer that
// ends it is followed by the continuation prompt.
std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session);

// Appends the continuation prompt when the messages end with an assistant message.
void continuation(std::vector<nlohmann::json>& messages);

// The content of the tool message for the outcome.
std::string tool_output(const core::session::ToolOutcome& outcome);

// The compact body of the streamed request for the model, or why there is none; with `replays`,
// built on what the session's last request kept.
std::expected<std::string, core::provider::ModelProviderError> body(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    provider_common::chat::Replays* replays = nullptr);

}  // namespace lmstudio::request
