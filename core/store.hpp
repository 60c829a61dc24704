#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/mcp_server.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"
#include "core/settings.hpp"
#include "core/time.hpp"

namespace core::store {

// The error of every store operation, already formed for display.
struct StoreError {
    std::string message;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The model a prompt ran with, as a listing names it.
struct PromptModel {
    std::string provider;
    std::string name;
    std::string variant;

    friend bool operator==(const PromptModel&, const PromptModel&) = default;
};

struct SessionInfo {
    std::string id;
    Time created;
    std::optional<std::string> title;                // of the last title event
    std::optional<std::filesystem::path> directory;  // of the last workspace
    // What a listing shows of the prompts, read without the other events; the reason when their
    // events cannot be read.
    struct Prompts {
        std::optional<PromptModel> last_model;  // of the last prompt (rollbacks not applied)
        std::optional<std::string> first_text;  // of the conversation's first prompt
    };
    std::expected<Prompts, std::string> prompts = Prompts{};
};

enum class Order { NewestFirst, OldestFirst };

struct SessionQuery {
    std::optional<std::string> id_prefix;
    std::optional<std::filesystem::path> directory;
    std::optional<Time> created_after;   // at or after
    std::optional<Time> created_before;  // strictly before
    std::optional<std::string> page;     // token from a previous page
    std::size_t limit = 0;               // the store serves at most 1000
    Order order = Order::NewestFirst;
};

// A stored row that cannot be read: named by its identifier when that much can be read, else
// by its place in the table ("row 7").
struct Unreadable {
    std::optional<std::string> id;
    std::string name;
    std::string reason;

    friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

template <class T>
struct Page {
    std::vector<T> items;
    std::optional<std::string> next;  // absent on the last page
    // Rows of the page left out; a row may come again in a later page.
    std::vector<Unreadable> unreadable;
};

struct SavedCredential {
    std::string provider;
    std::optional<std::string> account;  // absent for the default account
    std::optional<std::string> method;
    provider::Credential credential;
};

// A saved credential that does not read (damaged, or sealed with another key): whose it is and
// the reader's reason.
struct UnreadableCredential {
    std::string provider;
    std::optional<std::string> account;
    std::optional<std::string> method;
    std::string reason;
};

// A session as far as its events read. A damaged event is left out and named in the session's
// `unreadable`; after a damaged row that still names itself a prompt (or one before any prompt)
// the rest of its turn is left out too, so that the conversation stays one a model accepts. What
// a damaged row leaves out never depends on the events stored after it. The session's
// `positions` hold the store's position of each event kept, and the rollbacks kept count the
// events kept, as the events of a whole session do.
struct ReadableSession {
    session::Session session;
};

// Everything the system persists. One shared instance serves every thread; an absent account is
// always the provider's default account.
class Store {
  public:
    virtual ~Store() = default;

    virtual StoreResult<session::Session> create_session() = 0;
    virtual StoreResult<Page<SessionInfo>> sessions(const SessionQuery& query) = 0;
    virtual StoreResult<std::optional<session::Session>> load_session(const std::string& id) = 0;
    // `load_session`, but a damaged event leaves only itself out (see `ReadableSession`); a
    // session none of whose events reads fails as with `load_session`.
    virtual StoreResult<std::optional<ReadableSession>> load_readable(const std::string& id) {
        auto loaded = load_session(id);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        if (!*loaded) return std::nullopt;
        return ReadableSession{std::move(**loaded)};
    }
    // The position of the session's last stored event, none without events or without the
    // session: whether another writer added to it. A store with an index answers without
    // reading the session.
    virtual StoreResult<std::optional<std::size_t>> last_position(const std::string& id) {
        auto loaded = load_session(id);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        std::optional<std::size_t> last;
        if (*loaded)
            for (const auto& position : (*loaded)->positions)
                if (position && (!last || *position > *last)) last = position;
        return last;
    }
    // Appends the event; returns the position the store numbered it with.
    virtual StoreResult<std::size_t> append_event(const std::string& id, Time time,
                                                  const session::Event& event) = 0;
    virtual StoreResult<bool> remove_session(const std::string& id) = 0;

    virtual StoreResult<std::optional<provider::Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) = 0;
    // The saved credentials that read; one that does not is left out, so that it hides no
    // other, and named by `unreadable_credentials`.
    virtual StoreResult<std::vector<SavedCredential>> credentials() = 0;
    virtual StoreResult<std::vector<UnreadableCredential>> unreadable_credentials() { return {}; }
    virtual StoreResult<void> save_credential(const std::string& provider,
                                              const std::optional<std::string>& account,
                                              const std::optional<std::string>& method,
                                              const provider::Credential& credential) = 0;
    virtual StoreResult<bool> remove_credential(const std::string& provider,
                                                const std::optional<std::string>& account) = 0;

    virtual StoreResult<std::vector<mcp::McpServer>> mcp_servers() = 0;
    virtual StoreResult<bool> create_mcp_server(const mcp::McpServer& server) = 0;
    virtual StoreResult<bool> update_mcp_server(const std::string& name,
                                                const mcp::McpServer& server) = 0;
    virtual StoreResult<bool> remove_mcp_server(const std::string& name) = 0;

    virtual StoreResult<std::optional<settings::SelectedModel>> load_settings() = 0;
    virtual StoreResult<void> save_settings(
        const std::optional<settings::SelectedModel>& model) = 0;

    virtual StoreResult<config::Config> load_config() = 0;
    virtual StoreResult<void> save_config(const config::Config& config) = 0;
};

}  // namespace core::store
