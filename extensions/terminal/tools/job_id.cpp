#include "extensions/terminal/tools/job_id.hpp"

#include "extensions/terminal/display.hpp"

namespace terminal::tools {

nlohmann::json JobId::property() {
    return {{"type", "string"}, {"description", "ID returned by `terminal` in the background."}};
}

nlohmann::json JobId::schema() {
    return {{"type", "object"},
            {"properties", {{"jobId", property()}}},
            {"required", {"jobId"}},
            {"additionalProperties", false}};
}

std::pair<core::session::ToolOutcome, extension_common::view::Details> job_answer(
    core::Result<nlohmann::json> object) {
    if (!object) return {core::session::ToolOutcome::Failure{object.error().render()}, {}};
    extension_common::view::Details details{display::job(*object), {}};
    return {core::session::ToolOutcome::Output{{core::session::Content::Json{std::move(*object)}}},
            std::move(details)};
}

}  // namespace terminal::tools
