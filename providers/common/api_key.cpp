#include "providers/common/api_key.hpp"
#include "core/text.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "providers/common/text.hpp"

namespace provider_common::auth {

namespace {

using core::provider::LoginItem;
using core::provider::LoginStep;
using core::provider::ModelProviderError;

ModelProviderError config(std::string message) {
    return ModelProviderError::Config{std::move(message)};
}

class Verification final : public core::Iterator<LoginItem> {
  public:
    Verification(std::shared_ptr<core::store::Store> store, std::string provider,
                 std::optional<std::string> account, std::string key, KeyCheck check)
        : store_(std::move(store)),
          provider_(std::move(provider)),
          account_(std::move(account)),
          key_(std::move(key)),
          check_(std::move(check)) {}

    std::optional<LoginItem> next() override {
        switch (pulls_++) {
            case 0:
                return LoginStep::VerifyingApiKey;
            case 1: {
                if (auto checked = check_(key_); !checked)
                    return std::unexpected(std::move(checked).error());
                auto saved =
                    store_->save_credential(provider_, account_, std::string(api_key_method),
                                            core::provider::Credential::ApiToken{key_});
                if (!saved) return std::unexpected(config(std::move(saved).error().message));
                return std::nullopt;
            }
            default:
                return std::nullopt;
        }
    }

  private:
    std::shared_ptr<core::store::Store> store_;
    std::string provider_;
    std::optional<std::string> account_;
    std::string key_;
    KeyCheck check_;
    int pulls_ = 0;
};

}  // namespace

std::vector<core::provider::LoginMethodInfo> ApiKey::login_methods() const {
    return {{std::string(api_key_method), fmt::format("{} API key", name_), false}};
}

std::expected<std::string, ModelProviderError> ApiKey::parse(
    const std::string& method, core::provider::LoginMethod input) const {
    if (method != api_key_method)
        return std::unexpected(config(fmt::format("unknown {} login method `{}` (available: {})",
                                                  name_, method, api_key_method)));
    const auto* secret = std::get_if<core::provider::LoginMethod::Secret>(&input.kind);
    if (secret == nullptr)
        return std::unexpected(
            config(fmt::format("{} only supports logging in with an API key", name_)));
    return trim(secret->text);
}

std::expected<std::string, ModelProviderError> ApiKey::trim(std::string_view key) const {
    std::string_view trimmed = core::text::trim(key);
    if (trimmed.empty())
        return std::unexpected(config(fmt::format("{} API key cannot be empty", name_)));
    return std::string(trimmed);
}

core::IteratorPtr<LoginItem> ApiKey::verify(std::shared_ptr<core::store::Store> store,
                                            std::optional<std::string> account, std::string key,
                                            KeyCheck check) const {
    return std::make_unique<Verification>(std::move(store), std::string(id_), std::move(account),
                                          std::move(key), std::move(check));
}

std::expected<std::string, ModelProviderError> ApiKey::load(
    core::store::Store& store, const std::optional<std::string>& account) const {
    auto saved = store.load_credential(std::string(id_), account);
    if (!saved) return std::unexpected(config(std::move(saved).error().message));
    if (!*saved)
        return std::unexpected(
            config(fmt::format("not logged in to {}", described(name_, account))));
    const auto* token = std::get_if<core::provider::Credential::ApiToken>(&(*saved)->kind);
    if (token == nullptr)
        return std::unexpected(config(fmt::format("{} credential is not an API key", name_)));
    return token->token;
}

std::string described(std::string_view name, const std::optional<std::string>& account) {
    if (account) return fmt::format("{} account `{}`", name, *account);
    return std::string(name);
}

}  // namespace provider_common::auth
