#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/goals/src/kept.hpp"

// The tool `goal_list`: every goal, or the one that `goalId` names.
namespace goals::tools::list {

struct Parameters {
    std::optional<std::string> goalId;
};

class List : public core::extension::tool::Tool {
  public:
    // The goal tools of one tool set share the kept goals.
    explicit List(std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>())
        : kept_(std::move(kept)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    std::shared_ptr<kept::Kept> kept_;
};

}  // namespace goals::tools::list
