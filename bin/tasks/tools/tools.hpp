#pragma once

#include <memory>
#include <vector>

#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"

namespace korvel::tasks::tools {

// The task tools over a conversation's state, in the order offered: `task`, `task_send`,
// `task_status`, `task_stop`, `task_wait` and `models`.
std::vector<std::shared_ptr<core::extension::tool::Tool>> all(const Tasks& tasks);

}  // namespace korvel::tasks::tools
