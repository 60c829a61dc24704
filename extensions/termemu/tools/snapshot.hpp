#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/tool.hpp"
#include "extensions/termemu/termemu.hpp"

namespace termemu::tools::snapshot {

// The screen and state of a terminal, optionally once a condition holds.
class TermemuSnapshot : public core::extension::tool::Tool {
  public:
    explicit TermemuSnapshot(Termemu termemu) : termemu_(std::move(termemu)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Termemu termemu_;
};

// The `terminal` argument as titles show it: a number's JSON text or a string as it is.
std::optional<std::string> terminal(const nlohmann::json& arguments);

}  // namespace termemu::tools::snapshot
