/*
 * Builds the body of a Responses request in two steps. `prepare_request` turns the session into
 * input items and tool definitions, and `request_text` or `request_body` then combines them with
 * the model's settings. Input comes in two parts: `written`, which is already compact text, and
 * `input`, which is still JSON. The text of `written` goes first wherever both are used, so moving
 * an item between them can change the order the model sees.
 */
#include "providers/openai/body.hpp"

#include <utility>

#include "providers/common/json_text.hpp"
#include "providers/common/request_limit.hpp"

namespace openai {

namespace {

// The members of the body but its input.
nlohmann::json request_fields(const core::provider::ModelInfo& model, const Model& record,
                              const std::string& instructions, const Request& request) {
    nlohmann::json reasoning = {{"summary", "auto"}};
    // The default variant sends no effort at all, which leaves the choice to the service.
    if (model.variant != default_variant) reasoning["effort"] = model.variant;

    // With `store` false the service keeps no response for later, so the encrypted reasoning is
    // requested here to let a later request hand it back.
    nlohmann::json body = {
        {"model", model.name},
        {"instructions", instructions},
        {"tools", request.tools},
        {"tool_choice", "auto"},
        {"parallel_tool_calls", record.supports_parallel_tool_calls},
        {"reasoning", std::move(reasoning)},
        {"store", false},
        {"stream", true},
        {"include", nlohmann::json::array({"reasoning.encrypted_content"})},
    };
    // Both the user's choice and the model's record must allow the fast mode; otherwise the member
    // is absent.
    if (model.fast && record.fast_mode()) body["service_tier"] = "priority";
    if (!request.session_id.empty()) body["prompt_cache_key"] = request.session_id;
    return body;
}

}  // namespace

std::vector<nlohmann::json> tool_definitions(
    const std::vector<core::extension::tool::ToolInfo>& tools) {
    std::vector<nlohmann::json> definitions;
    definitions.reserve(tools.size());
    for (const auto& tool : tools)
        definitions.push_back({{"type", "function"},
                               {"name", tool.name},
                               {"description", tool.description},
                               {"parameters", tool.parameters},
                               {"strict", tool.strict}});
    return definitions;
}

Outcome<Request> prepare_request(const core::session::Session& session,
                                 const std::optional<std::string>& system,
                                 const std::vector<core::extension::tool::ToolInfo>& tools,
                                 std::uint64_t limit, Replays* replays) {
    // The system prompt and the tools share the byte limit with the history, so the history gets
    // just the room they leave.
    auto items = replayed_input(session, provider_common::request_limit::room(limit, system, tools),
                                replays);
    if (!items) return std::unexpected(std::move(items).error());
    // This check comes before the system prompt is added, so a prompt alone does not make a
    // session sendable.
    if (items->closed.empty() && items->open.empty())
        return std::unexpected(
            request_error("cannot invoke an OpenAI model with an empty session"));
    Request request{session.id, std::move(items->open), tool_definitions(tools),
                    std::move(items->closed)};
    if (system) {
        // The developer message is put in front of the closed items' text because `written`
        // precedes `input`. With closed items `A,B` the result is `developer,A,B`; with none it is
        // the message alone, without a trailing comma that would break the array.
        auto developer =
            provider_common::json_text::compact(message("developer", "input_text", *system));
        request.written =
            request.written.empty() ? std::move(developer) : developer + ',' + request.written;
    }
    return request;
}

// Reads `input` and not `written`, so it suits a request whose items are all still JSON. One from
// `prepare_request` with a system prompt holds at least that message in `written`.
nlohmann::json request_body(const core::provider::ModelInfo& model, const Model& record,
                            const std::string& instructions, const Request& request) {
    auto body = request_fields(model, record, instructions, request);
    body["input"] = request.input;
    return body;
}

std::string request_text(const core::provider::ModelInfo& model, const Model& record,
                         const std::string& instructions, const Request& request) {
    // The items already written are most of a long session's body: they are copied once.
    std::vector<std::string> open;
    // Two bytes for the brackets and one comma per open item: exact when `written` has text, and
    // at most one byte too many when it is empty.
    std::size_t size = request.written.size() + 2;
    for (const auto& item : request.input) {
        open.push_back(provider_common::json_text::compact(item));
        size += open.back().size() + 1;
    }
    std::string items;
    items.reserve(size);
    items += '[';
    items += request.written;
    for (const auto& text : open) {
        // A size of 1 means just the opening bracket is there, so the first item gets no comma:
        // open items `a` and `b` give `[a,b]`, and with `written` as `x` they give `[x,a,b]`.
        if (items.size() > 1) items += ',';
        items += text;
    }
    items += ']';
    return provider_common::json_text::compact_with(
        request_fields(model, record, instructions, request), "input", items);
}

}  // namespace openai
