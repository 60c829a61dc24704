#include "extensions/terminal/tools/status.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/terminal/tools/job_id.hpp"

namespace terminal::tools::status {

namespace {

namespace json = core::json;
constexpr std::string_view tool_name = "terminal_status";
constexpr auto form =
    json::record<JobId>("struct JobId", json::required("jobId", &JobId::jobId, json::text));

}  // namespace

core::extension::tool::ToolInfo TerminalStatus::info() const {
    return {std::string(tool_name),
            "Returns the state of a background job without waiting: `running`, `stopping`, "
            "`completed`, `failed`, or `stopped`, with its output so far and its exit status once "
            "it has finished.",
            JobId::schema()};
}

std::unique_ptr<core::extension::tool::ToolTask> TerminalStatus::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    auto title = parsed ? fmt::format("Check job {}", parsed->jobId) : std::string("Check a job");
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(U'\u25c9', title), {},
        [jobs = context_.jobs, parsed = std::move(parsed)]() mutable {
            if (!parsed) return job_answer(std::unexpected(parsed.error()));
            return job_answer(jobs->status(parsed->jobId));
        });
}

}  // namespace terminal::tools::status
