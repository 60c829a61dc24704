#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/tool.hpp"
#include "extensions/pdf/src/context.hpp"
#include "extensions/pdf/src/tools/common.hpp"

// The tool `pdf_render`: pages, or one region of each, as PNG images.
namespace pdf::tools::render {

inline constexpr std::size_t most_pages = 8;
inline constexpr std::uint64_t image_bytes = 3'750'000;
inline constexpr std::uint64_t call_bytes = 15'000'000;

class Render : public core::extension::tool::Tool {
  public:
    explicit Render(context::Context context) : context_(std::move(context)) {}

    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

    // The call's work on the worker thread.
    static Value run(const context::Context& context, const nlohmann::json& arguments,
                     const limit::Deadline& deadline);

  private:
    context::Context context_;
};

}  // namespace pdf::tools::render
