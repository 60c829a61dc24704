#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/kept_history.hpp"
#include "providers/common/request_limit.hpp"
#include "providers/ollama/ollama.hpp"

// The body of one streamed `api/chat` request: the session replayed as chat messages.
namespace ollama::request {

// An assistant message being assembled from the items of recorded answers.
struct AssistantTurn {
    struct Call {
        std::string id;
        std::string name;
        std::string arguments;  // the JSON text, as its pieces arrived
    };

    std::string content;
    std::string thinking;
    std::vector<Call> calls;

    // Adds the item of a Response event; other events and provider state are ignored.
    void push(const core::session::Event& event);
    bool empty() const { return content.empty() && thinking.empty() && calls.empty(); }
    // The assistant message, its calls under the ids that `ids` gives them; arguments that are not
    // a JSON object are sent as {}.
    nlohmann::json into_message(provider_common::call_ids::Wire& ids) &&;
};

// Writes out the turn, if any, and asks the model to go on when the assistant spoke last.
void continuation(std::vector<nlohmann::json>& messages, std::optional<AssistantTurn>& turn,
                  provider_common::call_ids::Wire& ids);

// The tool message answering the call `id`.
nlohmann::json tool_message(std::string_view id, const std::optional<std::string>& name,
                            const core::session::ToolOutcome& outcome);

// The messages made of a view's entries so far: those that later entries cannot add to are
// already text.
struct Replay {
    std::string closed;                 // the compact texts of the messages before `open`, joined
    std::vector<nlohmann::json> open;   // the last message
    std::optional<AssistantTurn> turn;  // the answer not written out yet
    // The answer being recorded; none outside an invocation.
    std::optional<std::vector<std::reference_wrapper<const core::session::Event>>> responses;
    std::unordered_map<std::string, std::string> names;
    std::unordered_set<std::string> answered;
    provider_common::call_ids::Wire ids{provider_common::call_ids::plain};
    bool own_provider = false;
};

// Replays kept between the requests of a session (only those with no answer being recorded).
using Replays = provider_common::kept_history::Kept<Replay>;

// A body whose messages are compact text already; `fields` holds its other members.
struct Body {
    nlohmann::json fields;
    std::string messages;
};

// The request body, or a Request error for an attachment the server does not take or a session
// that gives no message. The history is shortened to fit a request of at most `limit` bytes.
// With `replays`, the messages go on from what the session's last request kept, and keep their
// own.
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
                             std::uint64_t limit = provider_common::request_limit::fallback);

}  // namespace ollama::request
