#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/goals/src/kept.hpp"
#include "extensions/goals/src/store.hpp"

// The tool `goal_update`: changes one goal's status, title or description, or notes something.
namespace goals::tools::update {

struct Parameters {
    std::string goalId;
    std::optional<store::Status> status;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> note;
};

// The arguments read strictly, failing as "invalid goal_update parameters: …".
core::Result<Parameters> read(const nlohmann::json& arguments);

class Update : public core::extension::tool::Tool {
  public:
    // The goal tools of one tool set share the kept goals.
    explicit Update(std::shared_ptr<kept::Kept> kept = std::make_shared<kept::Kept>())
        : kept_(std::move(kept)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The id of the goal that the arguments changed in the store.
    static core::Result<std::uint64_t> apply(store::Store& store, const nlohmann::json& arguments);
    // `apply`, and the result {"goal": …} of the changed goal.
    static core::Result<std::pair<std::uint64_t, nlohmann::json>> execute(
        store::Store& store, const nlohmann::json& arguments);

  private:
    std::shared_ptr<kept::Kept> kept_;
};

// The goal's move from `previous` to its status now, over the checklist.
extension_common::view::Details changed(const store::Store& store, std::uint64_t id,
                                        std::optional<store::Status> previous);

}  // namespace goals::tools::update
