/*
 * Gives the provider tests a store and a data folder of their own. Before each test `Backed` wraps
 * an in-memory store in a `TestStore` and installs it, with a database path in a new folder,
 * through `use_backing`; afterwards it puts the earlier backing back and deletes the folder.
 * `TestStore` forwards its calls to the inner store, except where a failure text is set for them.
 * Tests prepare and inspect state through the same object that the code under test uses.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bin/provider/backing.hpp"
#include "core/store.hpp"
#include "platform/env.hpp"
#include "stores/local/local.hpp"

namespace korvel::provider::testing {

using core::store::StoreResult;

// The real in-memory store, whose reads or writes can be made to fail with a given text.
class TestStore : public core::store::Store {
  public:
    // `inner` must not be null: the calls below dereference it without a check.
    explicit TestStore(std::shared_ptr<core::store::Store> inner) : inner_(std::move(inner)) {}

    // While set, the calls named return this text as their error and never reach the inner store.
    // An empty text counts as set too; resetting the optional ends the failure.
    std::optional<std::string> fail_reads;   // credentials, load_credential, load_settings
    std::optional<std::string> fail_writes;  // save_settings

    // Goes straight to the inner store. A failed ASSERT here ends only this helper, and the test
    // that called it runs on.
    void login(const std::string& provider, const std::optional<std::string>& account) {
        ASSERT_TRUE(inner_->save_credential(provider, account, "api-key",
                                            core::provider::Credential::ApiToken{"key"}));
    }
    // Bypasses `fail_writes`, so a test can prepare a remembered model even while saving is set to
    // fail.
    void remember(const core::store::settings::SelectedModel& model) {
        ASSERT_TRUE(inner_->save_settings(model));
    }
    std::optional<core::store::settings::SelectedModel> remembered() {
        // Bypasses `fail_reads`, so a test can see what is really stored after a failed call.
        // `value()` throws if the inner load fails.
        return inner_->load_settings().value();
    }

    StoreResult<core::session::Session> create_session() override {
        return inner_->create_session();
    }
    StoreResult<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery& query) override {
        return inner_->sessions(query);
    }
    StoreResult<std::optional<core::session::Session>> load_session(
        const std::string& id) override {
        return inner_->load_session(id);
    }
    StoreResult<std::size_t> append_event(const std::string& id, core::Time time,
                                          const core::session::Event& event) override {
        return inner_->append_event(id, time, event);
    }
    StoreResult<bool> remove_session(const std::string& id) override {
        return inner_->remove_session(id);
    }
    StoreResult<std::optional<core::provider::Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) override {
        if (fail_reads) return std::unexpected(core::store::StoreError{*fail_reads});
        return inner_->load_credential(provider, account);
    }
    StoreResult<std::vector<core::store::SavedCredential>> credentials() override {
        if (fail_reads) return std::unexpected(core::store::StoreError{*fail_reads});
        return inner_->credentials();
    }
    // Not covered by `fail_writes`: credentials can still be saved while saving the settings
    // fails.
    StoreResult<void> save_credential(const std::string& provider,
                                      const std::optional<std::string>& account,
                                      const std::optional<std::string>& method,
                                      const core::provider::Credential& credential) override {
        return inner_->save_credential(provider, account, method, credential);
    }
    StoreResult<bool> remove_credential(const std::string& provider,
                                        const std::optional<std::string>& account) override {
        return inner_->remove_credential(provider, account);
    }
    StoreResult<std::vector<core::store::mcp::McpServer>> mcp_servers() override {
        return inner_->mcp_servers();
    }
    StoreResult<bool> create_mcp_server(const core::store::mcp::McpServer& server) override {
        return inner_->create_mcp_server(server);
    }
    StoreResult<bool> update_mcp_server(const std::string& name,
                                        const core::store::mcp::McpServer& server) override {
        return inner_->update_mcp_server(name, server);
    }
    StoreResult<bool> remove_mcp_server(const std::string& name) override {
        return inner_->remove_mcp_server(name);
    }
    StoreResult<std::optional<core::store::settings::SelectedModel>> load_settings() override {
        if (fail_reads) return std::unexpected(core::store::StoreError{*fail_reads});
        return inner_->load_settings();
    }
    StoreResult<void> save_settings(
        const std::optional<core::store::settings::SelectedModel>& model) override {
        // Returns before the inner store is touched, so the model remembered earlier stays as it
        // was.
        if (fail_writes) return std::unexpected(core::store::StoreError{*fail_writes});
        return inner_->save_settings(model);
    }
    // Not covered by `fail_reads`, which concerns credentials and settings only.
    StoreResult<core::store::config::Config> load_config() override {
        return inner_->load_config();
    }
    StoreResult<void> save_config(const core::store::config::Config& config) override {
        return inner_->save_config(config);
    }

  private:
    std::shared_ptr<core::store::Store> inner_;
};

// A fresh temporary data folder holding the database path, and a fresh store behind it.
class Backed : public ::testing::Test {
  protected:
    void SetUp() override {
        // Providers that are built talk to a closed loopback port, never to their service.
        for (const char* variable :
             {"ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "OPENROUTER_BASE_URL", "OLLAMA_BASE_URL",
              "XAI_BASE_URL", "DEEPSEEK_BASE_URL", "GOOGLE_BASE_URL", "KIMI_BASE_URL"})
            platform::env::set(variable, "http://127.0.0.1:9");
        // The random number keeps apart the folders of tests that run at the same time in
        // different processes.
        root = std::filesystem::temp_directory_path() /
               ("korvel-provider-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root);
        auto memory = local::Local::memory();
        // Ends the setup before the result is dereferenced below, which needs a value.
        ASSERT_TRUE(memory) << memory.error().message;
        store = std::make_shared<TestStore>(std::make_shared<local::Local>(std::move(*memory)));
        // `use_backing` hands back the backing it replaces, kept for `TearDown`. The callbacks
        // capture copies of the store pointer and the path, so they do not depend on the fixture
        // object. The path is only formed here; no database file is created by it.
        previous =
            use_backing({[store = store]() -> core::Result<std::shared_ptr<core::store::Store>> {
                             return store;
                         },
                         [root = root]() -> core::Result<std::filesystem::path> {
                             return root / "korvel.db";
                         }});
    }
    void TearDown() override {
        // Done before the folder is deleted, so that nobody is handed a path inside a folder that
        // is gone.
        use_backing(std::move(previous));
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
    std::shared_ptr<TestStore> store;
    Backing previous;
};

}  // namespace korvel::provider::testing
