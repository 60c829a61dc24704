#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/provider.hpp"

namespace korvel::provider {

// Stands in for a provider that this build does not implement yet: every call fails with the
// Config error "{id}: this provider is not available yet", an invocation as its one Completion.
class Unavailable : public core::provider::ModelProvider {
  public:
    explicit Unavailable(std::string_view id) : id_(id) {}

    static std::unique_ptr<core::provider::ModelProvider> create(std::string_view id) {
        return std::make_unique<Unavailable>(id);
    }

    // The error each call of this provider gives.
    static core::provider::ModelProviderError error(std::string_view id);

    std::expected<std::vector<core::provider::ModelInfo>, core::provider::ModelProviderError>
    list_models() override;
    core::IteratorPtr<core::session::Event> invoke(
        const core::provider::ModelInfo& model, const core::session::Session& session,
        const std::optional<std::string>& system,
        const std::vector<core::extension::tool::ToolInfo>& tools,
        core::provider::CancellationCheck cancelled) override;
    std::vector<core::provider::LoginMethodInfo> login_methods() override { return {}; }
    std::expected<core::IteratorPtr<core::provider::LoginItem>, core::provider::ModelProviderError>
    login(const std::string& method, core::provider::LoginMethod input) override;

  private:
    std::string id_;
};

}  // namespace korvel::provider
