#pragma once

#include <memory>

#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"

// `task_status` and `task_stop`: a task's state, read or after asking it to stop.
namespace korvel::tasks::tools::check {

class Check final : public core::extension::tool::Tool {
  public:
    explicit Check(Tasks tasks) : tasks_(std::move(tasks)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::tools::check

namespace korvel::tasks::tools::stop {

class Stop final : public core::extension::tool::Tool {
  public:
    explicit Stop(Tasks tasks) : tasks_(std::move(tasks)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::tools::stop
