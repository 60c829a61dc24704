/*
 * Binds the shared engine's request functions to LM Studio's policy, so callers here need not pass
 * it; errors of the engine are returned as they come.
 */
#include "providers/lmstudio/request.hpp"

#include <utility>

#include "providers/lmstudio/policy.hpp"

namespace lmstudio::request {

namespace chat = provider_common::chat;

std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session) {
    return chat::messages(policy(), session);
}

void continuation(std::vector<nlohmann::json>& messages) {
    chat::continue_response(messages);
}

std::string tool_output(const core::session::ToolOutcome& outcome) {
    return chat::tool_output(policy(), outcome);
}

std::expected<std::string, core::provider::ModelProviderError> body(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, chat::Replays* replays) {
    auto built = chat::body(policy(), model, session, system, tools, replays);
    if (!built) return std::unexpected(std::move(built).error());
    // Only the text leaves; whatever else the engine built is dropped here. The explicit move
    // matters because a member of a local is otherwise copied on return.
    return std::move(built->text);
}

}  // namespace lmstudio::request
