#pragma once

#include <memory>

#include "core/tool.hpp"
#include "extensions/termemu/termemu.hpp"

namespace termemu::tools::resize {

// Resizes a terminal as a window resize would and returns the redrawn screen.
class TermemuResize : public core::extension::tool::Tool {
  public:
    explicit TermemuResize(Termemu termemu) : termemu_(std::move(termemu)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Termemu termemu_;
};

}  // namespace termemu::tools::resize
