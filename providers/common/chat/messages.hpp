#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/chat/policy.hpp"
#include "providers/common/kept_history.hpp"

// The chat messages of a session's replayed history.
namespace provider_common::chat {

inline constexpr std::string_view continue_prompt = "Continue from where you stopped.";

// The assistant side of one or more answers, rebuilt from their recorded items.
struct AssistantTurn {
    struct Call {
        std::string id;
        std::string name;
        std::string arguments;  // the recorded pieces, joined
    };

    std::string text;
    std::string reasoning;
    std::vector<Call> calls;

    // Adds one Response event's item; other events change nothing.
    void push(const core::session::Event& event);
    bool empty() const { return text.empty() && reasoning.empty() && calls.empty(); }
    // `content` always; `reasoning_content` and `tool_calls` (under the ids that `ids` gives them)
    // when not empty. Arguments that the rule refuses are sent as "{}".
    nlohmann::json into_message(ArgumentsRule rule, call_ids::Wire& ids) &&;
};

// The content of a tool message: the output's texts joined by line feeds (files as a notice), or
// {"error": message}.
std::string tool_output(const Policy& policy, const core::session::ToolOutcome& outcome);

// Appends the continuation prompt when the messages end with an assistant message.
void continue_response(std::vector<nlohmann::json>& messages);

// The messages of the session, without the system message; with `room`, its history shortened to
// take at most that many bytes.
std::expected<std::vector<nlohmann::json>, core::provider::ModelProviderError> messages(
    const Policy& policy, const core::session::Session& session,
    std::optional<std::uint64_t> room = std::nullopt);

// The messages made of a view's entries so far: those that nothing later changes are already
// text.
struct Replay {
    explicit Replay(const Policy& policy) : ids(policy.call_ids) {}

    std::string closed;  // the compact texts of the messages before `open`, joined by commas
    std::vector<nlohmann::json> open;   // the last message, and any after it not closed yet
    std::optional<AssistantTurn> turn;  // the answers not written as a message yet
    std::set<std::string> left_out;     // the calls of an interrupted answer
    call_ids::Wire ids;
    bool keep_thinking = false;
};

// Replays kept between the requests of a session (only those with no answer being recorded).
using Replays = kept_history::Kept<Replay>;

// The messages of `messages`, all but the last as text. With `replays`, they go on from what the
// session's last request kept, and keep their own.
std::expected<Replay, core::provider::ModelProviderError> replay(
    const Policy& policy, const core::session::Session& session, std::optional<std::uint64_t> room,
    Replays* replays);

}  // namespace provider_common::chat
