#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "providers/openrouter/turn.hpp"

namespace openrouter {

// The chat messages of a session's visible history for the model being invoked: prompts with
// their attachments, assistant turns, tool results, compaction summaries, interrupted answers
// and the continuation prompt. With `room`, the history is shortened to take at most that many
// bytes.
Outcome<std::vector<nlohmann::json>> messages(const core::session::Session& session,
                                              std::string_view model,
                                              std::optional<std::uint64_t> room = std::nullopt);

// Writes the pending turn and, when the messages end with an assistant message, asks the model
// to go on.
void continuation(std::vector<nlohmann::json>& messages, std::optional<AssistantTurn>& turn);

}  // namespace openrouter
