#include "providers/common/chat/body.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/common/chat/messages.hpp"
#include "providers/common/json_text.hpp"

namespace provider_common::chat {

namespace {

nlohmann::json tool_object(const Policy& policy, const core::extension::tool::ToolInfo& tool) {
    nlohmann::json function = {
        {"description", tool.description}, {"name", tool.name}, {"parameters", tool.parameters}};
    if (policy.strict_tools) function["strict"] = tool.strict;
    return {{"function", std::move(function)}, {"type", "function"}};
}

// Text the model wrote last is continued in place (as a prefix on the beta path, or as a partial
// message); anything else is asked to go on.
std::string_view continuation(TurnRule rule, std::vector<nlohmann::json>& messages) {
    nlohmann::json& last = messages.back();
    if (last.value("role", "") != "assistant") return completions_path;
    const auto content = last.find("content");
    bool text = content != last.end() && content->is_string() &&
                !content->get_ref<const std::string&>().empty();
    if (text && !last.contains("tool_calls")) {
        if (rule == TurnRule::JoinedWithPartial) {
            last["partial"] = true;
            return completions_path;
        }
        last["prefix"] = true;
        return prefix_completions_path;
    }
    continue_response(messages);
    return completions_path;
}

std::string_view effort(const Policy& policy, std::string_view variant) {
    for (const Effort& mapped : policy.efforts)
        if (mapped.variant == variant) return mapped.effort;
    return variant;
}

}  // namespace

std::expected<Body, core::provider::ModelProviderError> body(
    const Policy& policy, const core::provider::ModelInfo& model,
    const core::session::Session& session, const std::optional<std::string>& system,
    const std::vector<core::extension::tool::ToolInfo>& tools, Replays* replays) {
    auto replay = chat::replay(policy, session,
                               request_limit::room(policy.request_limit, system, tools), replays);
    if (!replay) return std::unexpected(std::move(replay).error());
    if (replay->closed.empty() && replay->open.empty())
        return std::unexpected(core::provider::ModelProviderError::Request{fmt::format(
            "cannot invoke {} {} model with an empty session", policy.article, policy.name)});
    std::string_view path = completions_path;
    if (policy.turns != TurnRule::PerAnswer) path = continuation(policy.turns, replay->open);

    std::string messages = "[";
    auto add = [&](std::string_view text) {
        if (messages.size() > 1) messages += ',';
        messages += text;
    };
    if (system) add(json_text::compact(nlohmann::json{{"content", *system}, {"role", "system"}}));
    if (!replay->closed.empty()) add(replay->closed);
    for (const auto& message : replay->open)
        add(json_text::compact(message));
    messages += ']';

    nlohmann::json body = {
        {"model", model.name}, {"stream", true}, {"stream_options", {{"include_usage", true}}}};
    if (policy.max_tokens && model.max_output_tokens) body["max_tokens"] = *model.max_output_tokens;
    if (model.variant != "default") body["reasoning_effort"] = effort(policy, model.variant);
    if (!tools.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& tool : tools)
            list.push_back(tool_object(policy, tool));
        body["tools"] = std::move(list);
    }
    if (policy.cache_key && !session.id.empty()) body["prompt_cache_key"] = session.id;
    auto text = json_text::compact_with(body, "messages", messages);
    if (auto refused = request_limit::check(text.size(), policy.request_limit))
        return std::unexpected(std::move(*refused));
    return Body{std::string(path), std::move(text)};
}

}  // namespace provider_common::chat
