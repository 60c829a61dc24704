/*
 * Names a provider's accounts, finds their folders, checks their logins and creates model
 * providers for them. The path splits by the kind of provider: stored ones look up a credential in
 * the shared store, external ones use a folder per named account, and local ones ask whether their
 * server runs. `connect` goes through the login check before `create`, and provider errors get the
 * account's identifier in front. External logins found once are remembered for the whole process
 * until `forget_login`.
 */
#include "bin/provider/account.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "bin/provider/backing.hpp"
#include "bin/provider/refusal.hpp"
#include "platform/files.hpp"

namespace korvel::provider::account {

namespace {

namespace fs = std::filesystem;

// `std::isalnum` depends on the locale and is undefined for negative `char` values, so the ranges
// are spelled out.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

core::Error store_error(const core::store::StoreError& error) {
    return core::Error(error.message);
}

// External accounts found logged in; a negative answer is never kept, so a login made by
// another process is seen at the next check.
class LoggedIn {
  public:
    bool contains(const std::string& identifier) {
        std::lock_guard lock(lock_);
        return identifiers_.contains(identifier);
    }
    void insert(std::string identifier) {
        std::lock_guard lock(lock_);
        identifiers_.insert(std::move(identifier));
    }
    void erase(const std::string& identifier) {
        std::lock_guard lock(lock_);
        identifiers_.erase(identifier);
    }

  private:
    // Held for one call at a time, not across a check and the insert after it. Two threads may
    // both ask the provider and insert the same identifier, which the set keeps once.
    std::mutex lock_;
    std::set<std::string> identifiers_;
};

LoggedIn& logged_in() {
    static auto* cache = new LoggedIn;  // never destroyed: threads may outlive main
    return *cache;
}

}  // namespace

core::Result<void> validate(std::string_view name) {
    // The empty check stands before `name[0]`, which needs a character. The name becomes a folder
    // name, so `/` is not allowed, and the rule for the first character also rules out `.` and
    // `..`: `work.2` passes, `../x` does not.
    bool valid = !name.empty() && name.size() <= max_name_length && is_ascii_alnum(name[0]) &&
                 std::all_of(name.begin(), name.end(), [](char c) {
                     return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
                 });
    if (valid) return {};
    return core::fail(fmt::format(
        "invalid account name `{}` (expected at most {} letters, digits, `.`, `_`, or `-`, "
        "starting with a letter or a digit)",
        name, max_name_length));
}

// `work` and `acme` give `work@acme`. The result also serves as the key of the login cache, so two
// accounts must not share one.
std::string qualified(std::string_view provider, const std::optional<std::string>& name) {
    if (!name) return std::string(provider);
    return fmt::format("{}@{}", *name, provider);
}

core::Result<fs::path> accounts() {
    auto database = TRY(database_location());
    // For `/data/k.db` the result is `/data/accounts`. A bare file name has no parent, and the
    // result would then depend on the working directory.
    if (!database.has_parent_path()) return core::fail("the database has no directory");
    return database.parent_path() / "accounts";
}

// Errors give a shorter or empty list instead of a failure, since a provider without named
// accounts may have no folder at all.
std::vector<std::string> directories(std::string_view provider) {
    auto root = accounts();
    if (!root) return {};
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder does not throw; it sets `ec`, and the loop ends before
    // its first step.
    fs::directory_iterator it(*root / provider, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        // Does not follow links, so a link to a folder is not taken for an account.
        auto status = it->symlink_status(status_ec);
        if (status_ec || !fs::is_directory(status)) continue;
        // Valid names are ASCII, so a name that is not valid UTF-8 never passes.
        auto name = it->path().filename().string();
        if (validate(name)) names.push_back(std::move(name));
    }
    // The file system gives entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Account::identifier() const {
    return qualified(provider_->id, name_);
}

std::string Account::login_arguments() const {
    return fmt::format("--provider {}", identifier());
}

core::Result<std::optional<fs::path>> Account::directory() const {
    if (!provider_->is_external() || !name_) return std::nullopt;
    auto root = TRY(accounts());
    return root / provider_->id / *name_;
}

// False means that there was nothing to do: the account has no folder of its own, or it exists
// already.
core::Result<bool> Account::create_directory() const {
    auto folder = TRY(directory());
    std::error_code ec;
    if (!folder || fs::is_directory(*folder, ec)) return false;
    // Only the owner gets access to the new folder.
    if (auto failed = platform::files::create_directories(*folder, fs::perms::owner_all))
        return core::fail(
            fmt::format("cannot create {}: {}", folder->string(), failed->error.message()));
    return true;
}

// A folder that is already gone counts as success, so the call can be repeated.
core::Result<void> Account::remove_directory() const {
    auto folder = TRY(directory());
    std::error_code ec;
    if (!folder || !fs::exists(*folder, ec)) return {};
    fs::remove_all(*folder, ec);
    if (ec) return core::fail(fmt::format("cannot remove {}: {}", folder->string(), ec.message()));
    return {};
}

void Account::forget_login() const {
    logged_in().erase(identifier());
}

core::Result<bool> Account::is_configured() const {
    if (provider_->is_stored()) {
        auto store = TRY(shared_store());
        auto credential = store->load_credential(std::string(provider_->id), name_);
        // A store that fails is an error; a store that answers without a credential is a plain no.
        if (!credential) return std::unexpected(store_error(credential.error()));
        return credential->has_value();
    }
    if (const auto* local = std::get_if<Local>(&provider_->kind)) {
        auto running = local->is_configured();
        if (!running) return std::unexpected(error(running.error()));
        return *running;
    }
    const auto& external = std::get<External>(provider_->kind);
    auto id = identifier();
    // A hit skips both the folder and the provider, so code that ends a login has to call
    // `forget_login` for the change to be seen here.
    if (logged_in().contains(id)) return true;
    auto folder = TRY(directory());
    std::error_code ec;
    // A named account without its folder cannot be logged in, so the provider is not asked. The
    // default account has no folder here and goes on to the provider.
    if (folder && !fs::is_directory(*folder, ec)) return false;
    auto found = external.is_configured(folder);  // without the cache's lock: it may be slow
    if (!found) return std::unexpected(error(found.error()));
    if (*found) logged_in().insert(std::move(id));
    return *found;
}

// A check that fails passes its own error on; only a clear no becomes the hint to start the server
// or log in.
core::Result<void> Account::require_configured() const {
    if (TRY(is_configured())) return {};
    if (const auto* local = std::get_if<Local>(&provider_->kind))
        return core::fail(fmt::format("{}: the server is not running (start it with `{}`)",
                                      identifier(), local->start_command));
    return core::fail(fmt::format("{}: not logged in (run `korvel auth login {}`)", identifier(),
                                  login_arguments()));
}

core::Result<std::unique_ptr<core::provider::ModelProvider>> Account::create() const {
    // There are two layers of errors: `TRY` passes on a failure to find the store or folder, and
    // the inner result holds the provider's own error, which still needs the account in front.
    auto created = TRY(call_create());
    if (!created) return std::unexpected(error(created.error()));
    // A local server has no login to repeat; its own messages say what it needs.
    if (provider_->is_local()) return std::move(*created);
    return refusal::with_login_hint(std::move(*created), login_arguments());
}

core::Result<Created> Account::call_create() const {
    if (const auto* stored = std::get_if<Stored>(&provider_->kind))
        return stored->create(TRY(shared_store()), name_);
    if (const auto* external = std::get_if<External>(&provider_->kind))
        return external->create(TRY(directory()));
    // The last of the three kinds; `std::get` throws if the provider holds anything else, so a new
    // kind needs its own branch above.
    return std::get<Local>(provider_->kind).create();
}

core::Result<std::unique_ptr<core::provider::ModelProvider>> Account::connect() const {
    TRY_VOID(require_configured());
    return create();
}

// Goes through `connect`, so an account that is not logged in fails with the login hint before any
// models are asked for.
core::Result<std::vector<core::provider::ModelInfo>> Account::list_models() const {
    auto provider = TRY(connect());
    auto models = provider->list_models();
    if (!models) return std::unexpected(error(models.error()));
    return std::move(*models);
}

core::Error Account::error(const ProviderError& error) const {
    return core::Error(fmt::format("{}: {}", identifier(), error.message()));
}

}  // namespace korvel::provider::account

namespace korvel::provider {

// Only the form of the name is checked, not whether such an account exists. The name is validated
// before the kind, so a malformed one gets the same message for each kind of provider.
core::Result<account::Account> Provider::account(const std::optional<std::string>& name) const {
    if (name) {
        TRY_VOID(account::validate(*name));
        if (is_local())
            return core::fail(fmt::format("{}: needs no login, so it has no accounts", id));
    }
    // The account keeps a pointer to this provider, which must outlive it.
    return account::Account(*this, name);
}

// Stored providers list just the accounts with a saved credential, so the list may be empty. The
// others start with the default account whether or not it is logged in, and external ones add the
// names found on disk.
core::Result<std::vector<account::Account>> Provider::known_accounts() const {
    std::vector<account::Account> found;
    if (is_stored()) {
        auto store = TRY(shared_store());
        auto saved = store->credentials();
        if (!saved) return core::fail(saved.error().message);
        for (const auto& credential : *saved)
            if (credential.provider == id) found.emplace_back(*this, credential.account);
        return found;
    }
    found.emplace_back(*this, std::nullopt);
    if (is_external())
        for (auto& name : account::directories(id))
            found.emplace_back(*this, std::move(name));
    return found;
}

// One failed check ends the whole call with its error, so a caller does not mistake a partial list
// for a full one.
core::Result<std::vector<account::Account>> Provider::accounts() const {
    std::vector<account::Account> configured;
    auto known = TRY(known_accounts());
    for (auto& account : known)
        if (TRY(account.is_configured())) configured.push_back(std::move(account));
    return configured;
}

core::Result<bool> Provider::is_available() const {
    return !TRY(accounts()).empty();
}

}  // namespace korvel::provider
