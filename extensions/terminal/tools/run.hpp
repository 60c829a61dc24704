#pragma once

#include <memory>

#include "core/tool.hpp"
#include "extensions/terminal/tools/context.hpp"

namespace terminal::tools::run {

// `terminal`: one Bash command in the foreground, or started as a background job.
class Terminal : public core::extension::tool::Tool {
  public:
    explicit Terminal(Context context) : context_(std::move(context)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Context context_;
};

}  // namespace terminal::tools::run
