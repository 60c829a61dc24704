/*
 * Loads, saves and refreshes the OAuth credential of an OpenAI account. access_token() is the
 * usual way in: it loads the credential and calls refresh() when the token is about to expire.
 * refresh() works under a lock per account and loads again before it spends the refresh token, so
 * threads that wait there pick up the first one's result. A refreshed credential that the store
 * does not accept is held in process-wide memory, which load() consults before the store.
 */
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "providers/common/api_key.hpp"
#include "providers/openai/input.hpp"
#include "providers/openai/oauth.hpp"
#include "providers/openai/openai.hpp"

namespace openai::oauth {

namespace {

using core::provider::Credential;
using Account = std::optional<std::string>;

// One lock per account, so that a token is refreshed once however many threads find it stale.
// The table's own lock is held only to look an entry up.
std::shared_ptr<std::mutex> refresh_lock(const Account& account) {
    // Neither object is ever deleted, so threads still running during process exit do not meet a
    // destroyed mutex or map.
    static auto* mutex = new std::mutex;
    static auto* table = new std::map<Account, std::shared_ptr<std::mutex>>;
    std::lock_guard guard(*mutex);
    // A new key starts with a null pointer, which is filled in while the table is still locked, so
    // two first callers get the same mutex. An absent account is a key of its own.
    auto& lock = (*table)[account];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

// Credentials refreshed while the store would not save them. The server has spent the old
// refresh token, so the new credential stays in use for the rest of the process and is offered
// to the store again whenever it is loaded.
class Unsaved {
  public:
    static Unsaved& instance() {
        static auto* unsaved = new Unsaved;
        return *unsaved;
    }

    std::optional<Credential> find(const OpenAi& provider) {
        std::lock_guard guard(mutex_);
        // keep() removes the old match before it adds one, so at most one entry fits. The
        // credential is copied out and stays valid after the lock is released.
        for (const auto& entry : entries_)
            if (matches(entry, provider)) return entry.credential;
        return std::nullopt;
    }

    void keep(const OpenAi& provider, Credential credential) {
        std::lock_guard guard(mutex_);
        // Also drops entries whose store is gone, which no provider can match any more.
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.store.expired() || matches(entry, provider);
        });
        // The entry refers to the store weakly and does not prolong its life.
        entries_.push_back({provider.shared_store(), provider.account(), std::move(credential)});
    }

    void forget(const OpenAi& provider) {
        std::lock_guard guard(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) { return matches(entry, provider); });
    }

  private:
    struct Entry {
        std::weak_ptr<core::store::Store> store;  // compared by owner: never mistaken for a new one
        Account account;
        Credential credential;
    };

    static bool matches(const Entry& entry, const OpenAi& provider) {
        const auto& store = provider.shared_store();
        // Neither side ordering before the other means that both share one control block. The weak
        // pointer keeps that block allocated, so a later store at the same address still compares
        // as different.
        return !entry.store.owner_before(store) && !store.owner_before(entry.store) &&
               entry.account == provider.account();
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

std::string described(const OpenAi& provider) {
    return provider_common::auth::described("OpenAI", provider.account());
}

Outcome<Stored> stored(const Credential& credential) {
    const auto* oauth = std::get_if<Credential::OAuth>(&credential.kind);
    if (oauth == nullptr)
        return std::unexpected(config_error("OpenAI credential is not an OAuth token"));
    return Stored{oauth->access_token, oauth->refresh_token, oauth->expires_at};
}

// Saves a refreshed credential, trying again briefly; a store that keeps failing leaves it in
// memory and the user warned.
void save_refreshed(const OpenAi& provider, const Credential& credential) {
    constexpr int attempts = 3;
    std::string failure;
    // The waits before the second and third attempt are 50 and 100 ms, so a failing store costs at
    // least 150 ms. refresh() holds the account's lock meanwhile.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        auto saved = provider.store().save_credential(std::string(provider_id), provider.account(),
                                                      std::nullopt, credential);
        if (saved) {
            // An older credential in memory would otherwise hide the one just saved, because
            // load() looks there first.
            Unsaved::instance().forget(provider);
            return;
        }
        failure = saved.error().message;
    }
    Unsaved::instance().keep(provider, credential);
    provider.warn(fmt::format(
        "could not save the refreshed {} login, so it is kept only until korvel exits: {}",
        described(provider), failure));
}

}  // namespace

bool expiring(const std::optional<core::Time>& expires_at, core::Time now) {
    // A token without an expiry time never counts as expiring. The limit itself counts: were the
    // margin 60 s, a token with 60 s left would be expiring and one with 61 s would not.
    return expires_at && !(now + expiry_margin < *expires_at);
}

Outcome<Stored> load(const OpenAi& provider) {
    // Memory goes first because the store may still hold the older credential, whose refresh token
    // is spent. The result is the kept credential whether or not this save succeeds.
    if (auto kept = Unsaved::instance().find(provider)) {
        if (provider.store().save_credential(std::string(provider_id), provider.account(),
                                             std::nullopt, *kept))
            Unsaved::instance().forget(provider);
        return stored(*kept);
    }
    auto loaded = provider.store().load_credential(std::string(provider_id), provider.account());
    if (!loaded) return std::unexpected(config_error(loaded.error().message));
    // The outer check is a store that failed, this one a store that works but holds no credential.
    if (!*loaded)
        return std::unexpected(
            config_error(fmt::format("not logged in to {}", described(provider))));
    return stored(**loaded);
}

Outcome<void> save(const OpenAi& provider, const std::optional<std::string>& method,
                   const Credential& credential) {
    auto saved = provider.store().save_credential(std::string(provider_id), provider.account(),
                                                  method, credential);
    if (!saved) return std::unexpected(config_error(saved.error().message));
    Unsaved::instance().forget(provider);  // a new login replaces a credential kept in memory
    return {};
}

Outcome<std::string> access_token(const OpenAi& provider) {
    auto credential = load(provider);
    if (!credential) return std::unexpected(std::move(credential).error());
    if (!expiring(credential->expires_at, std::chrono::system_clock::now()))
        return std::move(credential->access_token);
    // Passing the token seen here lets refresh() tell whether another thread has replaced it in
    // the meantime.
    auto refreshed = refresh(provider, credential->access_token);
    if (!refreshed) return std::unexpected(std::move(refreshed).error());
    if (!*refreshed)
        return std::unexpected(config_error(fmt::format(
            "{} access token has expired and cannot be refreshed", described(provider))));
    return std::move(**refreshed);
}

// Has three results: a usable access token, an error, or an empty optional when there is no
// refresh token to spend. If the stored token is still `stale`, it is refreshed even when its
// expiry time lies ahead.
Outcome<std::optional<std::string>> refresh(const OpenAi& provider, const std::string& stale) {
    auto lock = refresh_lock(provider.account());
    std::lock_guard guard(*lock);

    // Has to happen under the lock: a credential read earlier could carry a refresh token that the
    // previous holder has already used.
    auto credential = load(provider);
    if (!credential) return std::unexpected(std::move(credential).error());
    // Another caller has refreshed meanwhile.
    if (credential->access_token != stale &&
        !expiring(credential->expires_at, std::chrono::system_clock::now()))
        return credential->access_token;
    if (!credential->refresh_token) return std::nullopt;

    auto tokens = request_tokens(provider, {{"grant_type", "refresh_token"},
                                            {"refresh_token", *credential->refresh_token},
                                            {"client_id", std::string(client_id)}});
    if (!tokens) {
        const auto& code = tokens.error().code;
        if (code && (*code == "invalid_grant" || *code == "refresh_token_reused")) {
            // Another process may have used the refresh token first.
            auto again = load(provider);
            if (!again) return std::unexpected(std::move(again).error());
            // A different token in the store means that someone else's refresh succeeded, so its
            // result is used. The same token means that the refusal stands, and the service's
            // error is returned.
            if (again->access_token != credential->access_token) return again->access_token;
        }
        return std::unexpected(std::move(tokens).error().error);
    }

    auto renewed =
        oauth::credential(*tokens, credential->refresh_token, std::chrono::system_clock::now());
    if (!renewed) return std::unexpected(std::move(renewed).error());
    // Done before the lock is released, so the next waiting thread loads the new token. A failed
    // save does not fail the refresh, since the token works either way.
    save_refreshed(provider, *renewed);
    return tokens->access_token;
}

}  // namespace openai::oauth
