#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store.hpp"
#include "stores/local/config.hpp"

namespace platform::own_folder {
class Folder;
}

namespace local {

namespace sqlite {
class Connection;
}
namespace seal {
class Sealer;
}

// What to do when a folder stands where the database file belongs.
std::string folder_in_place(const std::filesystem::path& path);

// The SQLite store: one connection behind one lock, serving every thread of the process.
class Local final : public core::store::Store {
  public:
    static constexpr std::chrono::milliseconds default_timeout{5000};

    // Opens (creating the folders and the file when missing) and migrates the database,
    // waiting up to `timeout` while another connection holds it locked.
    static core::store::StoreResult<Local> open(const std::filesystem::path& path);
    static core::store::StoreResult<Local> open_with_timeout(const std::filesystem::path& path,
                                                             std::chrono::milliseconds timeout);
    // Opens the database `name` in the data folder held open, with the seal key beside it.
    static core::store::StoreResult<Local> open_in(
        std::shared_ptr<const platform::own_folder::Folder> folder, const std::string& name,
        std::chrono::milliseconds timeout = default_timeout);
    // A private database that lives as long as the store.
    static core::store::StoreResult<Local> memory();
    // Prepares a freshly opened connection (busy retries until `timeout`, migration) and builds
    // the store around it; the sealer seals the credentials it keeps.
    static core::store::StoreResult<Local> with(sqlite::Connection db, std::string label,
                                                std::chrono::milliseconds timeout,
                                                std::shared_ptr<seal::Sealer> sealer);

    // The store with its configuration in the YAML file of `folder`.
    static Local with_config(Local store, std::filesystem::path folder);
    // The store with a configuration that cannot be had: its operations fail with `error`.
    static Local without_config(Local store, std::string error);

    Local(Local&&) noexcept;
    Local& operator=(Local&&) noexcept;
    ~Local() override;

    const std::string& label() const { return label_; }

    core::store::StoreResult<core::session::Session> create_session() override;
    core::store::StoreResult<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery& query) override;
    core::store::StoreResult<std::optional<core::session::Session>> load_session(
        const std::string& id) override;
    core::store::StoreResult<std::optional<core::store::ReadableSession>> load_readable(
        const std::string& id) override;
    core::store::StoreResult<std::size_t> append_event(const std::string& id, core::Time time,
                                                       const core::session::Event& event) override;
    core::store::StoreResult<bool> remove_session(const std::string& id) override;

    core::store::StoreResult<std::optional<core::provider::Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) override;
    core::store::StoreResult<std::vector<core::store::SavedCredential>> credentials() override;
    core::store::StoreResult<std::vector<core::store::UnreadableCredential>>
    unreadable_credentials() override;
    core::store::StoreResult<void> save_credential(
        const std::string& provider, const std::optional<std::string>& account,
        const std::optional<std::string>& method,
        const core::provider::Credential& credential) override;
    core::store::StoreResult<bool> remove_credential(
        const std::string& provider, const std::optional<std::string>& account) override;

    core::store::StoreResult<std::vector<core::store::mcp::McpServer>> mcp_servers() override;
    core::store::StoreResult<bool> create_mcp_server(
        const core::store::mcp::McpServer& server) override;
    core::store::StoreResult<bool> update_mcp_server(
        const std::string& name, const core::store::mcp::McpServer& server) override;
    core::store::StoreResult<bool> remove_mcp_server(const std::string& name) override;

    core::store::StoreResult<std::optional<core::store::settings::SelectedModel>> load_settings()
        override;
    core::store::StoreResult<void> save_settings(
        const std::optional<core::store::settings::SelectedModel>& model) override;

    core::store::StoreResult<core::store::config::Config> load_config() override;
    core::store::StoreResult<void> save_config(const core::store::config::Config& config) override;

    // One look-up of an index instead of a read of the session.
    core::store::StoreResult<std::optional<std::size_t>> last_position(
        const std::string& id) override;

  private:
    struct Guarded;
    Local(std::string label, std::unique_ptr<Guarded> guarded);

    // Runs `routine` on the connection under the lock; a failure reads "{label}: {error}".
    template <class Routine>
    auto locked(Routine&& routine);
    // As `locked`, for a routine that writes: refused once the database file was replaced.
    template <class Routine>
    auto writing(Routine&& routine);

    config::Location config_;
    std::string label_;
    std::unique_ptr<Guarded> guarded_;
};

}  // namespace local
