#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/tool.hpp"
#include "extensions/termemu/termemu.hpp"

namespace termemu::tools::open {

// Starts a command in a new emulated terminal, which becomes the current one.
class TermemuOpen : public core::extension::tool::Tool {
  public:
    explicit TermemuOpen(Termemu termemu) : termemu_(std::move(termemu)) {}
    core::extension::tool::ToolInfo info() const override;
    std::unique_ptr<core::extension::tool::ToolTask> invoke(
        const nlohmann::json& arguments, const core::session::Session& session) override;

  private:
    Termemu termemu_;
};

// `workdir` against the workspace (an absolute one replaces it); an existing directory.
core::Result<std::filesystem::path> workdir(const std::optional<std::filesystem::path>& workspace,
                                            const std::optional<std::string>& workdir);

// The first entry, in name order, whose name is empty or holds "=" or NUL, or whose value holds
// NUL.
core::Result<void> validate_env(const std::map<std::string, std::string>& env);

}  // namespace termemu::tools::open
