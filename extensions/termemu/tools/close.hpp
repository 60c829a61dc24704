#pragma once

#include <memory>

#include "core/tool.hpp"
#include "extensions/termemu/termemu.hpp"

namespace termemu::tools::close {

// Closes a terminal: ends its program and reports how it ended.
class TermemuClose : public core::extension::tool::Tool {
  public:
    explicit TermemuClose(Termemu termemu) : termemu_(std::move(termemu)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Termemu termemu_;
};

}  // namespace termemu::tools::close
