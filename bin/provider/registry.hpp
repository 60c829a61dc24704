#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/store.hpp"

namespace korvel::provider {

namespace account {
class Account;
}

using ProviderError = core::provider::ModelProviderError;
using Created = std::expected<std::unique_ptr<core::provider::ModelProvider>, ProviderError>;
using Folder = std::optional<std::filesystem::path>;

// Credentials live in the store; create binds the provider to one account of it.
struct Stored {
    Created (*create)(std::shared_ptr<core::store::Store> store, std::optional<std::string> name);
};

// The provider keeps its own login, one folder per named account (none for the default one).
struct External {
    Created (*create)(const Folder& folder);
    std::expected<bool, ProviderError> (*is_configured)(const Folder& folder);
    std::expected<void, ProviderError> (*authenticate)(bool logout, const Folder& folder);
};

// A server on this machine: no login and no named accounts.
struct Local {
    Created (*create)();
    // Whether the server is running.
    std::expected<bool, ProviderError> (*is_configured)();
    std::string_view start_command;
};

// One entry of the fixed table of providers.
struct Provider {
    std::string_view id;
    std::variant<Stored, External, Local> kind;

    bool is_stored() const { return std::holds_alternative<Stored>(kind); }
    bool is_external() const { return std::holds_alternative<External>(kind); }
    bool is_local() const { return std::holds_alternative<Local>(kind); }

    // The default account without a name; a named one after checking the name.
    core::Result<account::Account> account(const std::optional<std::string>& name) const;
    // Every account that may be configured.
    core::Result<std::vector<account::Account>> known_accounts() const;
    // The known accounts that are configured, in the same order.
    core::Result<std::vector<account::Account>> accounts() const;
    // Whether any account is configured.
    core::Result<bool> is_available() const;
};

// The ten providers in the order of every listing.
const std::array<Provider, 10>& providers();

// The entry with exactly this id.
core::Result<const Provider*> find(std::string_view id);

}  // namespace korvel::provider
