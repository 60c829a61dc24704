#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/iterator.hpp"
#include "core/provider.hpp"
#include "core/store.hpp"

namespace provider_common::auth {

// The one login method of a provider used with a typed API key.
inline constexpr std::string_view api_key_method = "api-key";

// One request to the service authenticated with the new key; success lets the key be saved.
using KeyCheck =
    std::function<std::expected<void, core::provider::ModelProviderError>(const std::string& key)>;

// The API-key login and key loading of one provider: its identifier (the store's name for its
// credentials) and its display name (used in messages and labels).
class ApiKey {
  public:
    constexpr ApiKey(std::string_view id, std::string_view name) : id_(id), name_(name) {}

    std::string_view id() const { return id_; }
    std::string_view name() const { return name_; }

    // "api-key", labelled "{name} API key", typed rather than done in a browser.
    std::vector<core::provider::LoginMethodInfo> login_methods() const;

    // The trimmed key typed for the method, which must be exactly "api-key".
    std::expected<std::string, core::provider::ModelProviderError> parse(
        const std::string& method, core::provider::LoginMethod input) const;

    // The key without white space around it; a blank key is refused.
    std::expected<std::string, core::provider::ModelProviderError> trim(std::string_view key) const;

    // The login: first the verification step, then, when the check or the save fails, the error.
    // The key is saved only once the check has passed. `check` must outlive the sequence.
    core::IteratorPtr<core::provider::LoginItem> verify(std::shared_ptr<core::store::Store> store,
                                                        std::optional<std::string> account,
                                                        std::string key, KeyCheck check) const;

    // The saved key of the account, as it was stored.
    std::expected<std::string, core::provider::ModelProviderError> load(
        core::store::Store& store, const std::optional<std::string>& account) const;

  private:
    std::string_view id_;
    std::string_view name_;
};

// How messages name an account: "{name} account `{account}`", or the name alone.
std::string described(std::string_view name, const std::optional<std::string>& account);

}  // namespace provider_common::auth
