#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/tools/common.hpp"

// The tool `pdf_info`: an overview of one PDF of the workspace as one JSON object.
namespace pdf::tools::info {

class Info : public core::extension::tool::Tool {
  public:
    explicit Info(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work on the worker thread.
    static Value run(const context::Context& context, const nlohmann::json& arguments,
                     const limit::Deadline& deadline);

  private:
    context::Context context_;
};

// The paper name of a size in points: "A4", "A4 landscape", …; none for other sizes.
std::optional<std::string> paper(double width, double height);

}  // namespace pdf::tools::info
