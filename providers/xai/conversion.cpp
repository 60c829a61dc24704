/*
 * Forwards to the shared chat conversion, passing xAI's policy for the message list and tool
 * outputs; the continuation step takes no policy and edits the caller's list in place.
 */
#include "providers/xai/conversion.hpp"

#include "providers/xai/policy.hpp"

namespace xai {

std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session) {
    return provider_common::chat::messages(policy(), session);
}

std::string tool_output(const core::session::ToolOutcome& outcome) {
    return provider_common::chat::tool_output(policy(), outcome);
}

void continue_response(std::vector<nlohmann::json>& messages) {
    provider_common::chat::continue_response(messages);
}

}  // namespace xai
