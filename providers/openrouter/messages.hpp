#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "providers/openrouter/replay.hpp"
#include "providers/openrouter/turn.hpp"

namespace openrouter {

// The chat messages of a session's visible history for the model being invoked: prompts with
// their attachments, assistant turns, tool results, compaction summaries, interrupted answers
// and the continuation prompt. With `room`, the history is shortened to take at most that many
// bytes.
Outcome<std::vector<nlohmann::json>> messages(const core::session::Session& session,
                                              std::string_view model,
                                              std::optional<std::uint64_t> room = std::nullopt);

// The messages made of a view's entries so far, for one model: those that nothing later changes
// are already text.
struct Transcript {
    std::string model;
    std::string closed;  // the compact texts of the messages before `open`, joined by commas
    std::vector<nlohmann::json> open;   // the last message, and any after it not closed yet
    std::optional<AssistantTurn> turn;  // the answers not written as a message yet
    std::set<std::string> answered;     // the calls of an interrupted answer
    // OpenRouter passes the ids on to services of every kind: the chat-completions form.
    provider_common::call_ids::Wire ids{provider_common::call_ids::chat};
    LastInvocation last;
};

// Transcripts kept between the requests of a session (only those with no answer being recorded).
using Transcripts = provider_common::kept_history::Kept<Transcript>;

// The messages of `messages`, all but the last as text. With `transcripts`, they go on from what
// the session's last request for the same model kept, and keep their own.
Outcome<Transcript> transcript(const core::session::Session& session, std::string_view model,
                               std::optional<std::uint64_t> room, Transcripts* transcripts);

// Writes the pending turn and, when the messages end with an assistant message, asks the model
// to go on.
void continuation(std::vector<nlohmann::json>& messages, std::optional<AssistantTurn>& turn);

}  // namespace openrouter
