/*
 * Lets a provider test choose between a working store and a broken one behind the same
 * core::store::Store interface. The in-memory helpers build on each other: one opens the database,
 * the next adds a credential to it, and the reading helpers go back through the store's own
 * listing, so a test sees what was really written. They report their own failures with EXPECT,
 * which marks the test failed but lets it run on. The failing class keeps no state but its
 * message, and each override returns that message as an error.
 */
#pragma once

// Stores for the providers' tests: the real SQLite store in memory, and a store whose
// credential operations fail, for the cases that must show a failing store.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store.hpp"
#include "stores/local/local.hpp"

namespace fake {

using core::provider::Credential;
using core::store::StoreError;
using core::store::StoreResult;

// A fresh in-memory database.
inline std::shared_ptr<local::Local> memory_store() {
    auto store = local::Local::memory();
    EXPECT_TRUE(store) << store.error().message;
    // The database is moved out of the result into shared ownership, because a provider takes its
    // store as a shared_ptr. The test can keep its own handle and look into the same database
    // after the provider has used it.
    return std::make_shared<local::Local>(std::move(*store));
}

// Saves a credential, failing the test when it cannot.
inline void save(core::store::Store& store, const std::string& provider,
                 const std::optional<std::string>& account, const std::string& method,
                 const Credential& credential) {
    auto saved = store.save_credential(provider, account, method, credential);
    EXPECT_TRUE(saved) << saved.error().message;
}

// A fresh in-memory database holding one credential.
inline std::shared_ptr<local::Local> store_with(const std::string& provider,
                                                const std::optional<std::string>& account,
                                                const std::string& method,
                                                const Credential& credential) {
    // Both steps report their own failures, so the store is returned even when the credential was
    // not saved. The failure text then tells which step went wrong.
    auto store = memory_store();
    save(*store, provider, account, method, credential);
    return store;
}

// The saved credentials, in the store's order.
inline std::vector<core::store::SavedCredential> saved(core::store::Store& store) {
    // A failed listing is recorded as a test failure and then read as an empty list, so callers
    // can loop over the result without checking it.
    auto listed = store.credentials();
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? std::move(*listed) : std::vector<core::store::SavedCredential>{};
}

// The saved credential of one account, if there is one.
inline std::optional<core::store::SavedCredential> saved(
    core::store::Store& store, const std::string& provider,
    const std::optional<std::string>& account) {
    // Calls the one-argument overload, whose temporary vector lives until the loop ends; the match
    // is copied out of it. The account is compared as an optional, so std::nullopt finds only a
    // credential saved without an account, not one saved under "work".
    for (auto& credential : saved(store))
        if (credential.provider == provider && credential.account == account) return credential;
    // Also reached when the listing itself failed, in which case the test is already marked as
    // failed.
    return std::nullopt;
}

// A store whose every operation fails with one message.
class FailingStore final : public core::store::Store {
  public:
    explicit FailingStore(std::string message) : message_(std::move(message)) {}

    // An error here differs from a success that holds std::nullopt, which means that no credential
    // is saved. Tests can thus tell a broken store from a missing login.
    StoreResult<std::optional<Credential>> load_credential(
        const std::string&, const std::optional<std::string>&) override {
        return fail();
    }
    StoreResult<void> save_credential(const std::string&, const std::optional<std::string>&,
                                      const std::optional<std::string>&,
                                      const Credential&) override {
        return fail();
    }
    StoreResult<core::session::Session> create_session() override { return fail(); }
    StoreResult<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery&) override {
        return fail();
    }
    StoreResult<std::optional<core::session::Session>> load_session(const std::string&) override {
        return fail();
    }
    StoreResult<std::size_t> append_event(const std::string&, core::Time,
                                          const core::session::Event&) override {
        return fail();
    }
    StoreResult<bool> remove_session(const std::string&) override { return fail(); }
    StoreResult<std::vector<core::store::SavedCredential>> credentials() override { return fail(); }
    StoreResult<bool> remove_credential(const std::string&,
                                        const std::optional<std::string>&) override {
        return fail();
    }
    StoreResult<std::vector<core::store::mcp::McpServer>> mcp_servers() override { return fail(); }
    StoreResult<bool> create_mcp_server(const core::store::mcp::McpServer&) override {
        return fail();
    }
    StoreResult<bool> update_mcp_server(const std::string&,
                                        const core::store::mcp::McpServer&) override {
        return fail();
    }
    StoreResult<bool> remove_mcp_server(const std::string&) override { return fail(); }
    StoreResult<std::optional<core::store::settings::SelectedModel>> load_settings() override {
        return fail();
    }
    StoreResult<void> save_settings(
        const std::optional<core::store::settings::SelectedModel>&) override {
        return fail();
    }
    StoreResult<core::store::config::Config> load_config() override { return fail(); }
    StoreResult<void> save_config(const core::store::config::Config&) override { return fail(); }

  private:
    // std::unexpected converts to a StoreResult of whatever value type, so this one helper serves
    // all the overrides. It copies the message rather than moving it, so the store can fail many
    // times with the same text.
    std::unexpected<StoreError> fail() const { return std::unexpected(StoreError{message_}); }
    std::string message_;
};

}  // namespace fake
