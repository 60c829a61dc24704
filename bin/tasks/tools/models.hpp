#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"

// `models`: the current model and the models that tasks may use, grouped with their variants.
namespace korvel::tasks::tools::models {

struct Parameters {
    std::optional<std::string> provider;
};

class ListModels final : public core::extension::tool::Tool {
  public:
    explicit ListModels(Tasks tasks) : tasks_(std::move(tasks)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    struct Listing {
        std::vector<core::session::Content> contents;
        extension_common::view::Details details;
    };
    static Answer<Listing> list(const Tasks& tasks, const nlohmann::json& arguments,
                                const std::optional<std::string>& current);

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::tools::models
