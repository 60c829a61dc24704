#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/tool.hpp"
#include "providers/openai/models.hpp"

// The JSON body of one Responses request.
namespace openai {

// What an invocation prepares before anything is sent.
struct Request {
    std::string session_id;  // empty while the session is unsaved
    std::vector<nlohmann::json> input;
    std::vector<nlohmann::json> tools;
};

// One function definition per tool, in order.
std::vector<nlohmann::json> tool_definitions(
    const std::vector<core::extension::tool::ToolInfo>& tools);

// The body object; keys are written in ascending order.
nlohmann::json request_body(const core::provider::ModelInfo& model, const Model& record,
                            const std::string& instructions, const Request& request);

}  // namespace openai
