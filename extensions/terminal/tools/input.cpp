#include "extensions/terminal/tools/input.hpp"

#include <thread>

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/terminal/tools/job_id.hpp"

namespace terminal::tools::input {

namespace {

namespace json = core::json;
constexpr std::string_view tool_name = "terminal_input";

struct Parameters {
    std::string jobId;
    std::string text;
    bool close = false;
};

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("jobId", &Parameters::jobId, json::text),
    json::defaulted("text", &Parameters::text, json::text),
    json::defaulted("close", &Parameters::close, json::flag));

}  // namespace

core::extension::tool::ToolInfo TerminalInput::info() const {
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"jobId", JobId::property()},
          {"text",
           {{"type", "string"},
            {"default", ""},
            {"description", "Text to write, including any line break the job waits for."}}},
          {"close",
           {{"type", "boolean"},
            {"default", false},
            {"description", "Close the standard input afterwards, so the job reads its end."}}}}},
        {"required", {"jobId"}},
        {"additionalProperties", false}};
    return {std::string(tool_name),
            "Writes `text` to the standard input of a running background job, such as a REPL or a "
            "prompt, optionally closes it, and returns the job's state with its output so far.",
            std::move(schema)};
}

std::unique_ptr<core::extension::tool::ToolTask> TerminalInput::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    auto title = parsed ? fmt::format("Send input to job {}", parsed->jobId)
                        : std::string("Send input to a job");
    return extension_common::tool::detailed(
        extension_common::tool::Title::from_text(U'\u2328', title), {},
        [jobs = context_.jobs, parsed = std::move(parsed)]() mutable {
            if (!parsed) return job_answer(std::unexpected(parsed.error()));
            auto written = jobs->input(parsed->jobId, std::move(parsed->text), parsed->close);
            if (!written) return job_answer(std::unexpected(written.error()));
            // Gives the job a moment to answer, so that its reply comes back with this call.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return job_answer(jobs->status(parsed->jobId));
        });
}

}  // namespace terminal::tools::input
