#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_info.hpp"
#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/chat/messages.hpp"
#include "providers/common/chat/policy.hpp"

namespace provider_common::chat {

inline constexpr std::string_view completions_path = "chat/completions";
inline constexpr std::string_view prefix_completions_path = "beta/chat/completions";

// One streamed chat-completions request: where it goes and its compact body.
struct Body {
    std::string path;
    std::string text;
};

// The request for the model, or why there is none: the session's messages after the system
// prompt (even an empty one), the tools, the variant's reasoning effort and, where the service
// takes it, the output-token limit. With `replays`, the messages go on from what the session's
// last request kept, and keep their own.
std::expected<Body, core::provider::ModelProviderError> body(
    const Policy& policy, const core::provider::ModelInfo& model,
    const core::session::Session& session, const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, Replays* replays = nullptr);

}  // namespace provider_common::chat
