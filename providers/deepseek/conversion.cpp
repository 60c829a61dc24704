/*
 * Binds the shared chat conversion to DeepSeek's policy; both functions only pass policy() along
 * and add no rules of their own.
 */
#include "providers/deepseek/conversion.hpp"

#include "providers/deepseek/policy.hpp"

namespace deepseek {

std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const core::session::Session& session) {
    return provider_common::chat::messages(policy(), session);
}

std::string tool_output(const core::session::ToolOutcome& outcome) {
    return provider_common::chat::tool_output(policy(), outcome);
}

}  // namespace deepseek
