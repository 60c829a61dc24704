#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"

// The tool `goal_list`: every goal, or the one that `goalId` names.
namespace goals::tools::list {

struct Parameters {
    std::optional<std::string> goalId;
};

class List : public core::extension::tool::Tool {
  public:
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;
};

}  // namespace goals::tools::list
