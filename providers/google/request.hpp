#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/google/google.hpp"

// A session as the body of a Gemini `streamGenerateContent` request.
namespace google {

using Recorded = std::vector<std::reference_wrapper<const core::session::Event>>;

// The thought signature that lets an unsigned function call of a completed turn be replayed.
inline constexpr std::string_view skip_signature = "skip_thought_signature_validator";

// One content being assembled: its role ("user" or "model") and parts.
struct Entry {
    std::string role;
    std::vector<nlohmann::json> parts;
};
using Contents = std::vector<Entry>;

// Tool names by call id.
using CallNames = std::map<std::string, std::string, std::less<>>;

// Appends the part to the last content when it has the role, else as a new content.
void push(Contents& contents, std::string_view role, nlohmann::json part);

// Asks the model to go on when the model spoke last.
void continue_response(Contents& contents);

// The object with `wire`, the call's id on the wire, unless its recorded `id` is empty or one the
// stream made up ("gemini-call-…").
nlohmann::json with_call_id(nlohmann::json object, const std::string& id, std::string wire);

// The `response` object of a function response.
nlohmann::json function_response(const core::session::ToolOutcome& outcome);

// One piece of tool output as text; files are named, not sent.
std::string content_text(const core::session::Content& content);

// A file as `inlineData`: its Base64 bytes and media type.
nlohmann::json inline_data(const core::session::File& file);

// The parts of one model turn: signatures ride on the next text or call part, texts merge, and
// the calls get their collected arguments and the ids that `ids` gives them. Every call is entered
// into `names`. With `replay`, thinking becomes the recorded-thinking text block; otherwise it is
// dropped.
std::vector<nlohmann::json> model_parts(
    std::span<const std::reference_wrapper<const core::session::Event>> events, CallNames& names,
    bool replay, provider_common::call_ids::Wire& ids);

// Replays a turn that the user interrupted: calls that cannot be sent back safely become text,
// the remaining calls are answered as not run, and every id the turn named joins `skipped`.
void replay_interrupted(const Recorded& turn, bool signatures_needed, Contents& contents,
                        std::set<std::string, std::less<>>& skipped,
                        provider_common::call_ids::Wire& ids);

// The `contents` of the session's replayed history for the model; with `room`, the history
// shortened to take at most that many bytes.
Outcome<nlohmann::json> contents(const core::session::Session& session, std::string_view model,
                                 std::optional<std::uint64_t> room = std::nullopt);

// The contents made of a view's entries so far: those that later entries cannot add to are
// already text.
struct Replay {
    bool pre3 = false;   // made for a model before Gemini 3
    std::string closed;  // the compact texts of the contents before `open`, joined by commas
    Contents open;       // the last content
    CallNames names;
    std::set<std::string, std::less<>> skipped;
    provider_common::call_ids::Wire ids{provider_common::call_ids::plain};
    std::optional<Recorded> turn;  // the answer being recorded; none outside an invocation
};

// Replays kept between the requests of a session (only those with no answer being recorded).
using Replays = provider_common::kept_history::Kept<Replay>;

// A body whose contents are compact text already; `fields` holds its other members.
struct Body {
    nlohmann::json fields;
    std::string contents;
};

// The request body; without thinking settings for the "default" variant, which the invocation
// decides once it knows whether the model thinks. The history is shortened to fit a request of
// at most `limit` bytes. With `replays`, the contents go on from what the session's last request
// kept, and keep their own.
Outcome<Body> build(const core::provider::ModelInfo& model, const core::session::Session& session,
                    const std::optional<std::string>& system,
                    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit,
                    Replays* replays);

// The compact text of a whole body.
std::string text(const Body& body);

// The whole body as one value, as `build` makes it without kept replays.
Outcome<nlohmann::json> body(const core::provider::ModelInfo& model,
                             const core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             std::uint64_t limit = provider_common::request_limit::google);

}  // namespace google
