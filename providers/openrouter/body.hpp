#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/openrouter/messages.hpp"
#include "providers/openrouter/openrouter.hpp"

namespace openrouter {

// The compact text of the chat-completions request body, or why there is none: the messages
// of the session after the system prompt, the tools, the reasoning effort of the variant and,
// for Anthropic models, the prompt-cache marks. The history is shortened to fit a request of at
// most `limit` bytes, and a body past it is refused. With `transcripts`, the messages go on from
// what the session's last request kept, and keep their own.
Outcome<std::string> body(const core::provider::ModelInfo& model,
                          const core::session::Session& session,
                          const std::optional<std::string>& system,
                          const std::vector<core::extension::tool::ToolInfo>& tools,
                          std::uint64_t limit = provider_common::request_limit::fallback,
                          Transcripts* transcripts = nullptr);

// Marks the message's last non-empty text part as the end of a cached prefix (a non-empty text
// content becomes one text part first).
void mark_for_cache(nlohmann::json& message);

}  // namespace openrouter
