#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/provider.hpp"
#include "platform/process.hpp"
#include "providers/claude/src/config.hpp"

namespace claude {

using core::provider::ModelProviderError;

inline constexpr std::string_view provider_id = "claude";

// The model provider that drives the Claude Code executable: every invocation and listing starts
// a child of its own, and nothing is kept between calls but whether the version check passed.
class Claude final : public core::provider::ModelProvider {
  public:
    static process::Result<Claude> from_env();
    explicit Claude(config::Config config) : config_(std::move(config)) {}
    Claude(Claude&& other) noexcept
        : config_(std::move(other.config_)), verified_(other.verified_.load()) {}

    process::Result<Claude> with_timeouts(core::Duration startup, core::Duration read) &&;
    Claude with_config_dir(std::optional<std::filesystem::path> folder) &&;

    // Checks the executable's version once, installing the pinned release when that is the one.
    process::Result<void> install(const install::Progress& progress);
    // Whether Claude Code is usable and logged in for the configuration folder.
    static process::Result<bool> is_configured(const std::optional<std::filesystem::path>& folder);
    // The commands that log in to and out of Claude Code, to be run in the foreground.
    process::Result<platform::process::Command> login_command(const install::Progress& progress);
    platform::process::Command logout_command() const;

    const config::Config& config() const { return config_; }

    std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> list_models()
        override;
    core::IteratorPtr<core::session::Event> invoke(
        const core::provider::ModelInfo& model, const core::session::Session& session,
        const std::optional<std::string>& system,
        const std::vector<core::extension::tool::ToolInfo>& tools,
        core::provider::CancellationCheck cancelled) override;
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> login(
        const std::string& method, core::provider::LoginMethod input) override;

    // The version check unless it passed before.
    process::Result<void> verify(const install::Progress& progress, const process::Cancel& cancel);

  private:
    config::Config config_;
    std::atomic<bool> verified_{false};
};

}  // namespace claude
