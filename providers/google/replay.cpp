#include <set>
#include <utility>
#include <variant>

#include "core/base64.hpp"
#include "providers/common/history.hpp"
#include "providers/google/request.hpp"

namespace google {

namespace {

using core::session::Event;
using core::session::ModelResponse;
namespace interrupted = provider_common::history::interrupted;

constexpr std::string_view not_run = "the user interrupted the response before the tool ran";

const ModelResponse::Kind* item_of(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    return response == nullptr ? nullptr : &response->response.kind;
}

Event empty_text() {
    return Event::Response{ModelResponse::Text{""}, {}};
}

bool valid_signature(const std::string& state) {
    return !state.empty() && core::base64::decode(state).has_value();
}

// The turn without the signatures that cannot be sent: when signatures are needed, calls before
// the first call that a valid signature precedes go back as text, and so do calls that the
// replay cannot keep; a signature that would land on such text, on a stray argument piece, or
// that is not Base64, is left out. `as_text` gets the ids of the calls to write as text.
std::vector<Event> filtered(const Recorded& turn, bool signatures_needed,
                            std::set<std::string, std::less<>>& as_text) {
    std::set<std::string, std::less<>> kept;
    for (const auto& [id, name] : interrupted::Response(turn).calls)
        kept.insert(id);

    bool pending = false;       // a signature waits for the next part
    std::size_t signature = 0;  // its position
    bool first_call = true;
    std::set<std::size_t> insertions;
    std::set<std::size_t> dropped;
    std::set<std::string, std::less<>> seen;
    for (std::size_t position = 0; position < turn.size(); ++position) {
        const ModelResponse::Kind* item = item_of(turn[position].get());
        if (item == nullptr) continue;
        if (std::holds_alternative<ModelResponse::Text>(*item)) {
            pending = false;
        } else if (const auto* state = std::get_if<ModelResponse::ProviderState>(item)) {
            if (state->provider != provider_id) continue;
            if (pending) insertions.insert(position);
            pending = valid_signature(state->state);
            if (pending)
                signature = position;
            else
                dropped.insert(position);
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(item)) {
            seen.insert(call->id);
            bool stays = kept.contains(call->id) && !(first_call && signatures_needed && !pending);
            if (stays) {
                first_call = false;
            } else {
                if (pending) dropped.insert(signature);
                as_text.insert(call->id);
            }
            pending = false;
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(item)) {
            if (seen.contains(piece->id)) continue;
            if (pending) dropped.insert(signature);
            pending = false;
        }
    }

    std::vector<Event> events;
    for (std::size_t position = 0; position < turn.size(); ++position) {
        if (insertions.contains(position)) events.push_back(empty_text());
        if (!dropped.contains(position)) events.push_back(turn[position].get());
    }
    if (pending) events.push_back(empty_text());
    return events;
}

}  // namespace

void replay_interrupted(const Recorded& turn, bool signatures_needed, Contents& contents,
                        std::set<std::string, std::less<>>& skipped,
                        provider_common::call_ids::Wire& ids) {
    std::set<std::string, std::less<>> as_text;
    std::vector<Event> events = filtered(turn, signatures_needed, as_text);
    Recorded refs(events.begin(), events.end());
    interrupted::Response replayed(refs);

    // A call written as text takes its combined arguments, which the replay puts right after it.
    std::vector<Event> items;
    for (std::size_t i = 0; i < replayed.events.size(); ++i) {
        const auto* call = std::get_if<ModelResponse::ToolCall>(item_of(replayed.events[i]));
        if (call == nullptr || !as_text.contains(call->id)) {
            items.push_back(std::move(replayed.events[i]));
            continue;
        }
        std::string arguments;
        if (i + 1 < replayed.events.size())
            if (const auto* piece =
                    std::get_if<ModelResponse::ToolArguments>(item_of(replayed.events[i + 1]))) {
                arguments = piece->arguments;
                ++i;
            }
        items.push_back(Event::Response{
            ModelResponse::Text{interrupted::tool(call->id, call->name, arguments)}, {}});
    }

    CallNames names;
    Recorded replay(items.begin(), items.end());
    for (auto& part : model_parts(replay, names, true, ids))
        push(contents, "model", std::move(part));
    for (const auto& [id, name] : replayed.calls) {
        if (as_text.contains(id)) continue;
        nlohmann::json answer = {
            {"name", name},
            {"response",
             function_response(core::session::ToolOutcome::NotRun{std::string(not_run)})}};
        push(contents, "user",
             {{"functionResponse", with_call_id(std::move(answer), id, ids.result(id))}});
    }
    skipped.insert(replayed.ids.begin(), replayed.ids.end());
}

}  // namespace google
