/*
 * Builds the chat-completions request as text. body asks transcript for a history that fits the
 * room left beside the system prompt and the tools, then joins the messages by hand and splices
 * them into a small JSON object. Closed messages arrive as finished text and open ones as JSON
 * values, which can still take a cache mark before being written out.
 */
#include "providers/openrouter/body.hpp"

#include <string_view>
#include <utility>

#include "providers/common/json_text.hpp"
#include "providers/openrouter/messages.hpp"

namespace openrouter {

namespace {

// Leading `~` characters are ignored, so `~anthropic/x` matches as `anthropic/x` does; `openai/x`
// does not.
bool cached_model(std::string_view name) {
    while (name.starts_with('~'))
        name.remove_prefix(1);
    return name.starts_with("anthropic/");
}

nlohmann::json tool_object(const core::extension::tool::ToolInfo& tool) {
    return {{"function",
             {{"description", tool.description},
              {"name", tool.name},
              {"parameters", tool.parameters},
              {"strict", tool.strict}}},
            {"type", "function"}};
}

}  // namespace

// Changes the message in place. String content `hi` becomes one part with text `hi`, which then
// gets the mark. Missing content, an empty string or a list without a usable text part gets no
// mark.
void mark_for_cache(nlohmann::json& message) {
    auto content = message.find("content");
    if (content == message.end()) return;
    if (content->is_string()) {
        if (content->get_ref<const std::string&>().empty()) return;
        *content = nlohmann::json::array({{{"text", std::move(*content)}, {"type", "text"}}});
    }
    if (!content->is_array()) return;
    // Searched from the back, since the mark closes the prefix and should cover as much as
    // possible. Empty text parts and other types are passed over.
    for (auto part = content->rbegin(); part != content->rend(); ++part) {
        if (!part->is_object() || part->value("type", nlohmann::json()) != "text") continue;
        auto text = part->find("text");
        if (text == part->end() || !text->is_string() ||
            text->get_ref<const std::string&>().empty())
            continue;
        (*part)["cache_control"] = {{"type", "ephemeral"}};
        return;
    }
}

Outcome<std::string> body(const core::provider::ModelInfo& model,
                          const core::session::Session& session,
                          const std::optional<std::string>& system,
                          const std::vector<core::extension::tool::ToolInfo>& tools,
                          std::uint64_t limit, Transcripts* transcripts) {
    namespace json_text = provider_common::json_text;
    auto transcript = TRY(openrouter::transcript(
        session, model.name, provider_common::request_limit::room(limit, system, tools),
        transcripts));
    // Checked before the system prompt is added: a system prompt alone asks nothing.
    if (transcript.closed.empty() && transcript.open.empty())
        return std::unexpected(
            ModelProviderError::Request{"cannot invoke an OpenRouter model with an empty session"});

    std::string messages = "[";
    auto add = [&](std::string_view text) {
        // A size above 1 means something already follows the bracket, so a comma is due.
        if (messages.size() > 1) messages += ',';
        messages += text;
    };
    bool cached = cached_model(model.name);
    if (system) {
        nlohmann::json message = {{"content", *system}, {"role", "system"}};
        if (cached) mark_for_cache(message);
        add(json_text::compact(message));
    }
    if (cached) mark_for_cache(transcript.open.back());
    if (!transcript.closed.empty()) add(transcript.closed);
    // Order matters: the system prompt, then the closed history, then the open messages.
    for (const auto& message : transcript.open)
        add(json_text::compact(message));
    messages += ']';

    nlohmann::json body = {
        {"model", model.name}, {"stream", true}, {"transforms", nlohmann::json::array()}};
    if (!tools.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& tool : tools)
            list.push_back(tool_object(tool));
        body["tools"] = std::move(list);
    }
    // `default` is the placeholder the catalogue gives a model without listed efforts, so it is
    // not sent as an effort.
    if (model.variant != "default") body["reasoning"] = {{"effort", model.variant}};
    auto text = json_text::compact_with(body, "messages", messages);
    // The finished text is measured, because the room given to the transcript was worked out
    // before the body existed.
    if (auto refused = provider_common::request_limit::check(text.size(), limit))
        return std::unexpected(std::move(*refused));
    return text;
}

}  // namespace openrouter
