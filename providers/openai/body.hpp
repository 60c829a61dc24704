#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "providers/openai/errors.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/models.hpp"

// The JSON body of one Responses request.
namespace openai {

// What an invocation prepares before anything is sent.
struct Request {
    std::string session_id;             // empty while the session is unsaved
    std::vector<nlohmann::json> input;  // the input items after those of `written`
    std::vector<nlohmann::json> tools;
    std::string written;  // the compact texts of the first input items, joined by commas
};

// The request replaying the session, the system prompt first, its history shortened to fit a
// request of at most `limit` bytes. With `replays`, its items go on from what the session's last
// request kept, and keep their own.
Outcome<Request> prepare_request(const core::session::Session& session,
                                 const std::optional<std::string>& system,
                                 const std::vector<core::extension::tool::ToolInfo>& tools,
                                 std::uint64_t limit, Replays* replays);

// One function definition per tool, in order.
std::vector<nlohmann::json> tool_definitions(
    const std::vector<core::extension::tool::ToolInfo>& tools);

// The body object of a request with every input item in `input`; keys are written in ascending
// order.
nlohmann::json request_body(const core::provider::ModelInfo& model, const Model& record,
                            const std::string& instructions, const Request& request);

// The compact text of the body, as `compact` would write the object with every input item.
std::string request_text(const core::provider::ModelInfo& model, const Model& record,
                         const std::string& instructions, const Request& request);

}  // namespace openai
