#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/goals/src/kept.hpp"
#include "extensions/goals/src/store.hpp"

// The tool `goal_create`: adds pending goals in one call.
namespace goals::tools::create {

struct NewGoal {
    std::string title;
    std::optional<std::string> description;
};

struct Parameters {
    std::vector<NewGoal> goals;
};

// The arguments read strictly, failing as "invalid goal_create parameters: …".
core::Result<Parameters> read(const nlohmann::json& arguments);

class Create : public core::extension::tool::Tool {
  public:
    // The goal tools of one tool set share the kept goals.
    explicit Create(std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>())
        : kept_(std::move(kept)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The ids of the goals that the arguments create in the store.
    static core::Result<std::vector<std::uint64_t>> apply(store::Store& store,
                                                          const nlohmann::json& arguments);

  private:
    std::shared_ptr<kept::Kept> kept_;
};

}  // namespace goals::tools::create
