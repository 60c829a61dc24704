#pragma once

#include <memory>
#include <string>

#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"

// `task_send`: continues a finished task with a follow-up prompt.
namespace korvel::tasks::tools::send {

struct Parameters {
    std::string task_id;
    std::string prompt;
    bool background = false;
};

class Continue final : public core::extension::tool::Tool {
  public:
    explicit Continue(Tasks tasks) : tasks_(std::move(tasks)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::tools::send
