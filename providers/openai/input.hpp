#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/openai/errors.hpp"

// A session's history as the input items of a Responses request.
namespace openai {

// The provider identifier, also of the reasoning states it keeps in sessions.
inline constexpr std::string_view provider_id = "openai";

// The input items replaying the session, possibly none; with `room`, the history shortened to
// take at most that many bytes.
Outcome<std::vector<nlohmann::json>> input(const core::session::Session& session,
                                           std::optional<std::uint64_t> room = std::nullopt);

// The input items made of a view's entries so far: those that later entries cannot change are
// already text.
struct Replay {
    std::string closed;  // the compact texts of the items before `open`, joined by commas
    std::vector<nlohmann::json> open;  // the last item, which a continuation follows or not
    // The response events of the invocation being replayed; none outside an invocation.
    std::optional<std::vector<std::reference_wrapper<const core::session::Event>>> pending;
    std::set<std::string> answered;  // the calls an interrupted answer's replay answered
    provider_common::call_ids::Wire ids{provider_common::call_ids::plain};
};

// Replays kept between the requests of a session (only those with no answer pending).
using Replays = provider_common::kept_history::Kept<Replay>;

// The items of `input`, those before `open` as compact text joined by commas.
struct Input {
    std::string closed;
    std::vector<nlohmann::json> open;
};

// The items `input` gives; with `replays`, they go on from what the session's last request kept,
// and keep their own.
Outcome<Input> replayed_input(const core::session::Session& session,
                              std::optional<std::uint64_t> room, Replays* replays);

// {"type":"message","role":…,"content":[{"type":…,"text":…}]}
nlohmann::json message(std::string_view role, std::string_view content_type, std::string_view text);

// Appends the items that replay the response events of one finished invocation, its calls under
// the ids that `ids` gives them.
Outcome<void> push_response(
    std::vector<nlohmann::json>& items,
    std::span<const std::reference_wrapper<const core::session::Event>> responses,
    provider_common::call_ids::Wire& ids);

// The "output" of a function call output item.
nlohmann::json function_output(const core::session::ToolOutcome& outcome);

// Asks the model to go on when the items end with its own output.
void continue_response(std::vector<nlohmann::json>& items);

// "data:{media type};base64,{bytes}"
std::string data_url(const core::session::File& file);

}  // namespace openai
