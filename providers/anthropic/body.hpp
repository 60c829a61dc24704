#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/common/request_limit.hpp"

// The body of a Messages request: the session's visible history as messages, the system block,
// the tools and up to three prompt-cache marks.
namespace anthropic {

using Blocks = std::vector<nlohmann::json>;

struct Message {
    std::string role;  // "user" or "assistant"
    Blocks content;
};

using Messages = std::vector<Message>;

using Responses = std::vector<std::reference_wrapper<const core::session::Event>>;

// Appends the block to the last message when it has the role, else as a new message.
void push(Messages& messages, std::string_view role, nlohmann::json block);

// After a trailing assistant message, the user asks the model to go on.
void continuation(Messages& messages);

// The block of an attached or produced file; none for a media type the service does not take.
std::expected<std::optional<nlohmann::json>, core::provider::ModelProviderError> file_block(
    const core::session::File& file);

// One text block of the texts joined by line feeds; none when that is blank.
std::optional<nlohmann::json> text_block(std::span<const std::string> texts);

// The tool_result block of a tool call's outcome, for the call's id on the wire.
nlohmann::json tool_result(std::string_view id, const core::session::ToolOutcome& outcome);

// The assistant's blocks of one recorded answer (its Response events), its calls under the ids
// that `ids` gives them.
std::expected<Blocks, core::provider::ModelProviderError> assistant_content(
    const Responses& responses, bool interrupted, provider_common::call_ids::Wire& ids);

// The messages made of a view's entries so far: those that later entries cannot add to are
// already text.
struct Replay {
    std::string closed;  // the compact texts of the messages before `open`, joined by commas
    Messages open;       // the last message, and any after it not closed yet
    std::optional<Responses> pending;  // the answer being recorded; none outside an invocation
    std::set<std::string> interrupted_ids;
    provider_common::call_ids::Wire ids{provider_common::call_ids::plain};
};

// Replays kept between the requests of a session (only those with no answer pending).
using Replays = provider_common::kept_history::Kept<Replay>;

// A body whose messages are compact text already; `fields` holds its other members.
struct Body {
    nlohmann::json fields;
    std::string messages;
};

// The body without the settings that depend on the model's details; keys of every object in
// ascending order. The history is shortened to fit a request of at most `limit` bytes. With
// `replays`, the messages go on from what the session's last request kept, and keep their own.
std::expected<Body, core::provider::ModelProviderError> build(
    std::string_view model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit,
    Replays* replays);

// The compact text of a whole body.
std::string text(const Body& body);

// The whole body as one value, as `build` makes it without kept replays.
std::expected<nlohmann::json, core::provider::ModelProviderError> body(
    std::string_view model, const core::session::Session& session,
    const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools,
    std::uint64_t limit = provider_common::request_limit::anthropic);

}  // namespace anthropic
