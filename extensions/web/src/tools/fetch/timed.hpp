#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/span.hpp"
#include "core/time.hpp"
#include "core/tool.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"

namespace web::tools::fetch {

// A call's work: its outcome and the spans that describe the response.
using Work = std::move_only_function<std::pair<core::session::ToolOutcome, core::Spans>()>;

// A running call that shows the time since it started, and once its work has run (all in its
// first advance), the response summary beside the time it took.
class Timed final : public core::extension::tool::ToolTask {
  public:
    Timed(extension_common::tool::Title title, core::Time started, Work work);

    core::Spans render() const override;
    std::optional<core::session::ToolOutcome> advance() override;
    void cancel() override { work_ = nullptr; }

  private:
    extension_common::tool::Title title_;
    extension_common::view::Details details_;
    core::Time started_;
    Work work_;
    extension_common::view::CallState state_ = extension_common::view::CallState::Running;
};

}  // namespace web::tools::fetch
