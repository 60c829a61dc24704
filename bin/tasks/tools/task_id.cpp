#include "bin/tasks/tools/task_id.hpp"

#include "extensions/common/parameters.hpp"
#include "extensions/common/view.hpp"

namespace korvel::tasks::tools {

namespace {

constexpr auto form = core::json::record<TaskId>(
    "struct TaskId", core::json::required("taskId", &TaskId::task_id, core::json::text));

}  // namespace

nlohmann::json TaskId::schema() {
    return {{"type", "object"},
            {"properties",
             {{"taskId", {{"type", "string"}, {"description", "ID returned by `task`."}}}}},
            {"required", {"taskId"}},
            {"additionalProperties", false}};
}

core::Result<TaskId> TaskId::read(std::string_view tool, const nlohmann::json& arguments) {
    return extension_common::parameters::parse(tool, form, arguments);
}

std::string shown(std::string_view text) {
    auto line = extension_common::view::single_line(text);
    auto hashes = line.find_first_not_of('#');
    return hashes == std::string::npos ? std::string() : line.substr(hashes);
}

}  // namespace korvel::tasks::tools
