#include "providers/openai/body.hpp"

namespace openai {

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

nlohmann::json request_body(const core::provider::ModelInfo& model, const Model& record,
                            const std::string& instructions, const Request& request) {
    nlohmann::json reasoning = {{"summary", "auto"}};
    if (model.variant != default_variant) reasoning["effort"] = model.variant;

    nlohmann::json body = {
        {"model", model.name},
        {"instructions", instructions},
        {"input", request.input},
        {"tools", request.tools},
        {"tool_choice", "auto"},
        {"parallel_tool_calls", record.supports_parallel_tool_calls},
        {"reasoning", std::move(reasoning)},
        {"store", false},
        {"stream", true},
        {"include", nlohmann::json::array({"reasoning.encrypted_content"})},
    };
    if (model.fast && record.fast_mode()) body["service_tier"] = "priority";
    if (!request.session_id.empty()) body["prompt_cache_key"] = request.session_id;
    return body;
}

}  // namespace openai
