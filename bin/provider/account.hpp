#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/provider/registry.hpp"
#include "core/model_info.hpp"
#include "core/result.hpp"

namespace korvel::provider::account {

inline constexpr std::size_t max_name_length = 64;

// A provider's default account (no name) or a named one, written `name@provider`.
class Account {
  public:
    Account(const Provider& provider, std::optional<std::string> name)
        : provider_(&provider), name_(std::move(name)) {}

    const Provider& provider() const { return *provider_; }
    const std::optional<std::string>& name() const { return name_; }

    // `name@provider`, or the provider id for the default account.
    std::string identifier() const;
    // The arguments of `korvel auth login` that select this account.
    std::string login_arguments() const;

    // The folder of an external provider's named account; none for every other account.
    core::Result<std::optional<std::filesystem::path>> directory() const;
    // Whether a folder was created.
    core::Result<bool> create_directory() const;
    core::Result<void> remove_directory() const;

    core::Result<bool> is_configured() const;
    core::Result<void> require_configured() const;
    // After a logout: the next check asks the provider again.
    void forget_login() const;

    core::Result<std::unique_ptr<core::provider::ModelProvider>> create() const;
    // Checks the login, then creates the provider.
    core::Result<std::unique_ptr<core::provider::ModelProvider>> connect() const;
    core::Result<std::vector<core::provider::ModelInfo>> list_models() const;

    // A provider error as the user sees it: "{account}: {message}".
    core::Error error(const ProviderError& error) const;

    friend bool operator==(const Account& a, const Account& b) {
        return a.provider_->id == b.provider_->id && a.name_ == b.name_;
    }

  private:
    // The registry's create for this account; the error of finding its store or folder.
    core::Result<Created> call_create() const;

    const Provider* provider_;
    std::optional<std::string> name_;
};

// Refuses names that are not 1 to 64 ASCII letters, digits, `.`, `_` or `-` starting with a
// letter or digit.
core::Result<void> validate(std::string_view name);

// The account identifier from its parts.
std::string qualified(std::string_view provider, const std::optional<std::string>& name);

// The folder of the external providers' account folders, next to the database.
core::Result<std::filesystem::path> accounts();

// The names of the provider's named accounts found on disk, in ascending byte order.
std::vector<std::string> directories(std::string_view provider);

}  // namespace korvel::provider::account
