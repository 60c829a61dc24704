/*
 * Binds the shared chat-completions engine to Kimi: each function passes its arguments on
 * unchanged, with the result of `policy()` in front. What sets Kimi's messages apart is therefore
 * decided by the policy's fields, not by code here.
 */
#include "providers/kimi/conversion.hpp"

#include "providers/kimi/policy.hpp"

namespace kimi {

std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session) {
    return provider_common::chat::messages(policy(), session);
}

std::string tool_output(const core::session::ToolOutcome& outcome) {
    return provider_common::chat::tool_output(policy(), outcome);
}

std::expected<provider_common::chat::Body, core::provider::ModelProviderError> body(
    const core::provider::ModelInfo& model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools) {
    return provider_common::chat::body(policy(), model, session, system, tools);
}

}  // namespace kimi
