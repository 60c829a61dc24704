#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/tools/common.hpp"

// The tool `pdf_read`: the text of selected pages, page after page, within a character cap.
namespace pdf::tools::read {

// The characters of page text that one call returns.
inline constexpr std::size_t character_cap = 60000;

class Read : public core::extension::tool::Tool {
  public:
    explicit Read(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work on the worker thread.
    static Value run(const context::Context& context, const nlohmann::json& arguments,
                     const limit::Deadline& deadline);

  private:
    context::Context context_;
};

}  // namespace pdf::tools::read
