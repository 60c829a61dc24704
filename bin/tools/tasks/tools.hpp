#pragma once

#include <memory>
#include <vector>

#include "bin/tools/tasks/tasks.hpp"
#include "core/tool.hpp"

namespace korvel::tasks::tools {

// The task tools over a conversation's state: `task`, `task_send`, `task_wait`, `task_status`,
// `task_stop` and `models`. Not available yet: the list is empty until they are built.
inline std::vector<std::shared_ptr<core::extension::tool::Tool>> all(const Tasks&) {
    return {};
}

}  // namespace korvel::tasks::tools
