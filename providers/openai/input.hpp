#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/openai/errors.hpp"

// A session's history as the input items of a Responses request.
namespace openai {

// The provider identifier, also of the reasoning states it keeps in sessions.
inline constexpr std::string_view provider_id = "openai";

// The input items replaying the session, possibly none; with `room`, the history shortened to
// take at most that many bytes.
Outcome<std::vector<nlohmann::json>> input(const core::session::Session& session,
                                           std::optional<std::uint64_t> room = std::nullopt);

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
