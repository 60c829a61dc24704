#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace korvel::tasks::tools {

// The parameters of the tools that name one task.
struct TaskId {
    std::string task_id;

    static nlohmann::json schema();
    static core::Result<TaskId> read(std::string_view tool, const nlohmann::json& arguments);
};

// A task's text as titles show it: on one line, without its leading "#".
std::string shown(std::string_view text);

}  // namespace korvel::tasks::tools
