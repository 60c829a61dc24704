#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/common/call_ids.hpp"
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

// The request body, or a Request error for an attachment the server does not take or a session
// that gives no message. The history is shortened to fit a request of at most `limit` bytes.
Outcome<nlohmann::json> body(const core::provider::ModelInfo& model,
                             const core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             std::uint64_t limit = provider_common::request_limit::fallback);

}  // namespace ollama::request
