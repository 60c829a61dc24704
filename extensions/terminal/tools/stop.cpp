#include "extensions/terminal/tools/stop.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/terminal/tools/job_id.hpp"

namespace terminal::tools::stop {

namespace {

namespace json = core::json;
constexpr std::string_view tool_name = "terminal_stop";
constexpr auto form =
    json::record<JobId>("struct JobId", json::required("jobId", &JobId::jobId, json::text));

}  // namespace

core::extension::tool::ToolInfo TerminalStop::info() const {
    return {std::string(tool_name),
            "Stops a background job: sends it `SIGTERM`, then `SIGKILL` if it does not exit, "
            "and returns its final state.",
            JobId::schema()};
}

std::unique_ptr<core::extension::tool::ToolTask> TerminalStop::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    auto title = parsed ? fmt::format("Stop job {}", parsed->jobId) : std::string("Stop a job");
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(U'\u25a0', title), {},
        [jobs = context_.jobs, parsed = std::move(parsed)]() mutable {
            if (!parsed) return job_answer(std::unexpected(parsed.error()));
            return job_answer(jobs->stop(parsed->jobId));
        });
}

}  // namespace terminal::tools::stop
