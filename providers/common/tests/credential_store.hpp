/*
 * Stands in for a real store in tests where only loading and saving a single credential matter.
 * Both work on one public map, so a test can seed it beforehand and inspect it afterwards, or set
 * an error text that makes both fail. The other operations go through one helper that returns an
 * error, so code that strays into sessions, servers or settings gets a failure instead of made-up
 * data.
 */
#pragma once

// A store for the providers' tests that keeps credentials in memory and supports nothing else.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store.hpp"

namespace fake {

using core::provider::Credential;
using core::store::StoreError;
using core::store::StoreResult;

class CredentialStore final : public core::store::Store {
  public:
    // Loading hands back the credential alone, so a test that cares about the method reads it from
    // the map.
    struct Saved {
        std::optional<std::string> method;
        Credential credential;
    };
    // Keyed by provider and account, a missing account counting as the empty string. So account
    // nullopt and account "" name the same entry, and load and save must build the key alike.
    std::map<std::pair<std::string, std::string>, Saved> saved;
    std::optional<std::string> failure;  // every credential operation fails with it when set

    StoreResult<std::optional<Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) override {
        if (failure) return std::unexpected(StoreError{*failure});
        auto it = saved.find({provider, account.value_or("")});
        // Nothing saved is a success holding an empty optional, so callers can tell it from a
        // store that failed.
        if (it == saved.end()) return std::nullopt;
        return it->second.credential;
    }
    StoreResult<void> save_credential(const std::string& provider,
                                      const std::optional<std::string>& account,
                                      const std::optional<std::string>& method,
                                      const Credential& credential) override {
        // Returns before the map is touched: a failed save leaves the earlier entry as it was.
        if (failure) return std::unexpected(StoreError{*failure});
        // A second save under the same key replaces both method and credential; a plain insert
        // would silently keep the old ones.
        saved.insert_or_assign({provider, account.value_or("")}, Saved{method, credential});
        return {};
    }

    StoreResult<core::session::Session> create_session() override { return unsupported(); }
    StoreResult<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery&) override {
        return unsupported();
    }
    StoreResult<std::optional<core::session::Session>> load_session(const std::string&) override {
        return unsupported();
    }
    StoreResult<void> append_event(const std::string&, core::Time,
                                   const core::session::Event&) override {
        return unsupported();
    }
    StoreResult<bool> remove_session(const std::string&) override { return unsupported(); }
    StoreResult<std::vector<core::store::SavedCredential>> credentials() override {
        return unsupported();
    }
    StoreResult<bool> remove_credential(const std::string&,
                                        const std::optional<std::string>&) override {
        return unsupported();
    }
    StoreResult<std::vector<core::store::mcp::McpServer>> mcp_servers() override {
        return unsupported();
    }
    StoreResult<bool> create_mcp_server(const core::store::mcp::McpServer&) override {
        return unsupported();
    }
    StoreResult<bool> update_mcp_server(const std::string&,
                                        const core::store::mcp::McpServer&) override {
        return unsupported();
    }
    StoreResult<bool> remove_mcp_server(const std::string&) override { return unsupported(); }
    StoreResult<std::optional<core::store::settings::SelectedModel>> load_settings() override {
        return unsupported();
    }
    StoreResult<void> save_settings(
        const std::optional<core::store::settings::SelectedModel>&) override {
        return unsupported();
    }
    StoreResult<core::store::config::Config> load_config() override { return unsupported(); }
    StoreResult<void> save_config(const core::store::config::Config&) override {
        return unsupported();
    }

  private:
    // std::unexpected converts to a StoreResult of any value type, so one helper serves overrides
    // with different return types. It ignores `failure`: listing and removing credentials give
    // this text even when that is set.
    static std::unexpected<StoreError> unsupported() {
        return std::unexpected(StoreError{"not supported"});
    }
};

}  // namespace fake
