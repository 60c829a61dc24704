/*
 * Serves sessions, credentials, MCP servers and settings from one SQLite connection that all
 * threads share behind one mutex. Opening checks the data folder and the file, then sets up and
 * migrates the connection, retrying while another process holds it locked. Reads run through
 * `locked` and writes through `writing`, which first makes sure that the file at the path is still
 * the one that was opened; both prefix a routine's error with the label. Configuration goes a
 * separate way through `config_`, without the connection or the mutex.
 */
#include "stores/local/local.hpp"

#include <fmt/core.h>

#include <thread>

#include "core/json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/own_folder.hpp"
#include "stores/local/credentials.hpp"
#include "stores/local/mcp.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/sessions.hpp"
#include "stores/local/settings.hpp"
#include "stores/local/sqlite.hpp"

namespace local {

namespace fs = std::filesystem;
using core::store::StoreError;
using core::store::StoreResult;

// Lives behind a pointer because a mutex cannot be moved while `Local` can. Once the store is in
// use, its fields, the `replaced` flag included, are read and changed with `mutex` held.
struct Local::Guarded {
    std::mutex mutex;
    sqlite::Connection db;
    std::shared_ptr<seal::Sealer> sealer;
    // The database file as it was opened, for a store that lives in a file.
    std::optional<fs::path> file;
    platform::own_folder::Identity identity;
    bool replaced = false;

    // Why nothing may be written any more: another file at the database's path would get this
    // connection's log frames, which belong to the file it opened, and be damaged by them.
    std::optional<std::string> replaced_file() {
        if (!file) return std::nullopt;
        // Once a swap was seen the answer sticks: putting the old file back does not allow writes
        // again.
        if (!replaced) {
            auto now = platform::own_folder::identity(*file);
            if (!now) return std::nullopt;  // the write itself says what is wrong
            replaced = *now != identity;
        }
        if (!replaced) return std::nullopt;
        return fmt::format(
            "`{}` was replaced while this korvel was writing; the session is not saved",
            core::json::utf8::lossy(file->native()));
    }
};

namespace {

std::unexpected<StoreError> store_error(const std::string& label, std::string_view error) {
    return std::unexpected(StoreError{fmt::format("{}: {}", label, error)});
}

// Another user who can change the data folder, a folder on the way to it or the database can
// plant saved MCP servers that start as this user: all must be this user's (or root's) alone.
// A folder that cannot be made says so as any creation would; one that cannot be made because
// something else is in its place names that.
std::unexpected<StoreError> refused(const platform::own_folder::Refusal& refusal,
                                    const fs::path& database = {}) {
    using platform::own_folder::Fault;
    auto path = core::json::utf8::lossy(refusal.path.native());
    if (refusal.fault == Fault::System)
        return std::unexpected(
            StoreError{fmt::format("cannot create {}: {}", path, refusal.error.message())});
    // A folder standing where the file belongs gets its own advice. If its metadata cannot be
    // read, the general description below is used.
    auto kind = platform::file_io::metadata(refusal.path, false);
    if (refusal.fault == Fault::NotFile && kind && kind->kind == platform::file_io::Kind::Directory)
        return std::unexpected(StoreError{folder_in_place(refusal.path)});
    auto text = platform::own_folder::describe(refusal, "XDG_DATA_HOME");
    // `the file /x/db` becomes `the database /x/db`. A refusal about a folder on the way keeps its
    // wording, because its path differs from `database`.
    if (refusal.path == database && text.starts_with("the file "))
        text.replace(0, std::string_view("the file").size(), "the database");
    return std::unexpected(StoreError{std::move(text)});
}

}  // namespace

std::string folder_in_place(const fs::path& path) {
    return fmt::format("`{}` is a folder; korvel keeps its sessions in a file there: move it away",
                       core::json::utf8::lossy(path.native()));
}

namespace {

// Sets up the connection; SQLITE_BUSY of any step is the caller's to retry.
Result<void> prepare(sqlite::Connection& db, const seal::Sealer& sealer) {
    // WAL has to be set outside a transaction, so it comes before the migration. The resulting
    // mode is not compared: an in-memory database stays in its own mode and still passes.
    TRY(db.read_text("PRAGMA journal_mode = WAL"));
    TRY_VOID(db.keep_log_file());
    // In WAL mode this level keeps the database consistent after a power cut, though the last
    // commits may be lost.
    TRY(db.run("PRAGMA synchronous = NORMAL"));
    TRY(db.run("PRAGMA foreign_keys = 1"));
    return schema::migrate(db, sealer);
}

// Repeats the whole setup from its first step until it succeeds, fails for another reason than a
// lock, or runs out of time. Even a timeout of zero gets one attempt.
Result<void> prepare_until(sqlite::Connection& db, const seal::Sealer& sealer,
                           std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // With no waiting inside SQLite a locked step returns at once, and this loop decides how long
    // to wait. `with` sets the real timeout afterwards.
    TRY_VOID(db.set_busy_timeout(std::chrono::milliseconds(0)));
    while (true) {
        auto prepared = prepare(db, sealer);
        if (prepared || prepared.error().primary() != sqlite::busy) return prepared;
        if (db.in_transaction()) TRY_VOID(db.execute("ROLLBACK"));
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // An older database that another process keeps locked is being upgraded by it.
            auto found = db.read_integer("PRAGMA user_version");
            if (found && *found < schema::version)
                return fail(
                    "another korvel is upgrading the store; try again once it has "
                    "finished");
            return prepared;
        }
        // With 25 ms allowed and attempts that take no time, the sleeps are 10, 10 and 5 ms, and a
        // last attempt follows at the deadline.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
}

}  // namespace

Local::Local(std::string label, std::unique_ptr<Guarded> guarded)
    : config_(config::Location::memory()), label_(std::move(label)), guarded_(std::move(guarded)) {}

// Defined here, where `Guarded` is complete, as `unique_ptr` needs that to delete it. A moved-from
// store has a null `guarded_`, so its database methods must not be called.
Local::Local(Local&&) noexcept = default;
Local& Local::operator=(Local&&) noexcept = default;
Local::~Local() = default;

StoreResult<Local> Local::open(const fs::path& path) {
    return open_with_timeout(path, default_timeout);
}

StoreResult<Local> Local::open_with_timeout(const fs::path& path,
                                            std::chrono::milliseconds timeout) {
    auto parent = path.parent_path();
    // A bare name such as `korvel.db` has an empty parent path, which here means the current
    // folder.
    auto folder = platform::own_folder::Folder::open(parent.empty() ? "." : parent);
    if (!folder) return refused(folder.error());
    return open_in(std::make_shared<const platform::own_folder::Folder>(std::move(*folder)),
                   path.filename().string(), timeout);
}

// The order matters: the file is checked and its identity noted, then SQLite opens the path, then
// the identity is compared again before the store is set up.
StoreResult<Local> Local::open_in(std::shared_ptr<const platform::own_folder::Folder> folder,
                                  const std::string& name, std::chrono::milliseconds timeout) {
    auto path = folder->path() / name;
    std::string label = core::json::utf8::lossy(path.native());
    auto checked = folder->file(name);
    if (!checked) return refused(checked.error(), path);
    auto db = sqlite::Connection::open(path.native());
    if (!db) return store_error(label, db.error().text());
    // What SQLite opened by the path must be the file just checked.
    if (auto opened = platform::own_folder::identity(path); !opened || *opened != *checked)
        return refused({path, platform::own_folder::Fault::Moved, false, {}});
    auto sealer = seal::Sealer::in_folder(folder, "seal.key");
    auto store = TRY(with(std::move(*db), std::move(label), timeout, std::move(sealer)));
    // These two fields arm the check for a replaced file. They are set after `with`, which builds
    // the store, so the migration itself runs without that check.
    store.guarded_->file = std::move(path);
    store.guarded_->identity = *checked;
    return store;
}

StoreResult<Local> Local::memory() {
    std::string label = "the in-memory database";
    auto db = sqlite::Connection::open(":memory:");
    if (!db) return store_error(label, db.error().text());
    return with(std::move(*db), std::move(label), default_timeout, seal::Sealer::ephemeral());
}

StoreResult<Local> Local::with(sqlite::Connection db, std::string label,
                               std::chrono::milliseconds timeout,
                               std::shared_ptr<seal::Sealer> sealer) {
    if (auto prepared = prepare_until(db, *sealer, timeout); !prepared) {
        return store_error(label, prepared.error().text());
    }
    // `prepare_until` left the timeout at zero. Without this, a later statement would fail at the
    // first lock held by another process instead of waiting.
    if (auto set = db.set_busy_timeout(timeout); !set)
        return store_error(label, set.error().text());
    // The braces fill mutex, connection and sealer in declaration order and leave the rest at
    // their defaults, so a new field belongs after these three.
    auto guarded = std::unique_ptr<Guarded>(new Guarded{{}, std::move(db), std::move(sealer)});
    return Local(std::move(label), std::move(guarded));
}

Local Local::with_config(Local store, fs::path folder) {
    store.config_ = config::Location::folder(std::move(folder));
    return store;
}

Local Local::without_config(Local store, std::string error) {
    store.config_ = config::Location::unavailable(std::move(error));
    return store;
}

// The return type is deduced, so this template must stand above its callers. The mutex is not
// recursive: a routine that called back into a database method of the same store would deadlock.
template <class Routine>
auto Local::locked(Routine&& routine) {
    std::lock_guard lock(guarded_->mutex);
    auto result = routine(guarded_->db, *guarded_->sealer);
    using Value = typename decltype(result)::value_type;
    if (!result) return StoreResult<Value>(store_error(label_, result.error().text()));
    if constexpr (std::is_void_v<Value>) {
        return StoreResult<Value>();
    } else {
        return StoreResult<Value>(std::move(*result));
    }
}

template <class Routine>
auto Local::writing(Routine&& routine) {
    std::unique_lock lock(guarded_->mutex);
    using Value = typename decltype(routine(guarded_->db, *guarded_->sealer))::value_type;
    // Checked under the same lock as the write, since it reads and sets `replaced`. The routine
    // has not run yet: `Value` comes from an unevaluated call.
    if (auto replaced = guarded_->replaced_file())
        return StoreResult<Value>(std::unexpected(StoreError{std::move(*replaced)}));
    auto result = routine(guarded_->db, *guarded_->sealer);
    if (!result) return StoreResult<Value>(store_error(label_, result.error().text()));
    if constexpr (std::is_void_v<Value>) {
        return StoreResult<Value>();
    } else {
        return StoreResult<Value>(std::move(*result));
    }
}

StoreResult<core::session::Session> Local::create_session() {
    return writing([](auto& db, auto&) { return sessions::create(db); });
}

StoreResult<core::store::Page<core::store::SessionInfo>> Local::sessions(
    const core::store::SessionQuery& query) {
    return locked([&](auto& db, auto&) { return sessions::list(db, query); });
}

// An unknown id is a success holding no value; a session that is stored but does not decode is an
// error.
StoreResult<std::optional<core::session::Session>> Local::load_session(const std::string& id) {
    auto stored = locked([&](auto& db, auto&) { return sessions::read(db, id); });
    if (!stored) return std::unexpected(std::move(stored).error());
    if (!*stored) return std::nullopt;
    // Decoding takes no connection: loads on other threads go on meanwhile.
    auto session = sessions::decode(std::move(**stored));
    if (!session) return store_error(label_, session.error().text());
    return std::move(*session);
}

StoreResult<std::optional<core::store::ReadableSession>> Local::load_readable(
    const std::string& id) {
    auto stored = locked([&](auto& db, auto&) { return sessions::read(db, id); });
    if (!stored) return std::unexpected(std::move(stored).error());
    if (!*stored) return std::nullopt;
    // If one of two events reads, the session is returned with a note on the other. A stored
    // session without events passes too, because its unreadable list is also empty.
    auto readable = sessions::decode_readable(std::move(**stored));
    // A session none of whose events reads has nothing left to show or continue.
    if (readable.session.events.empty() && !readable.session.unreadable.empty()) {
        const auto& first = readable.session.unreadable.front();
        return store_error(label_, fmt::format("invalid event {} of session {}: {}", first.position,
                                               id, first.reason));
    }
    return readable;
}

StoreResult<std::optional<std::size_t>> Local::last_position(const std::string& id) {
    return locked([&](auto& db, auto&) { return sessions::last_position(db, id); });
}

StoreResult<std::size_t> Local::append_event(const std::string& id, core::Time time,
                                             const core::session::Event& event) {
    return writing([&](auto& db, auto&) { return sessions::append(db, id, time, event); });
}

// Deleting goes through `writing` as well, since it adds log frames like any other change.
StoreResult<bool> Local::remove_session(const std::string& id) {
    return writing([&](auto& db, auto&) { return sessions::remove(db, id); });
}

StoreResult<std::optional<core::provider::Credential>> Local::load_credential(
    const std::string& provider, const std::optional<std::string>& account) {
    return locked(
        [&](auto& db, auto& sealer) { return credentials::load(db, provider, account, sealer); });
}

// The lambda names its return type because it returns a member of the listing, not a `Result`.
// `unreadable_credentials` lists anew under its own lock, so a write between the two calls can
// make them disagree.
StoreResult<std::vector<core::store::SavedCredential>> Local::credentials() {
    return locked([](auto& db, auto& sealer) -> Result<std::vector<core::store::SavedCredential>> {
        return TRY(credentials::list(db, sealer)).readable;
    });
}

StoreResult<std::vector<core::store::UnreadableCredential>> Local::unreadable_credentials() {
    return locked(
        [](auto& db, auto& sealer) -> Result<std::vector<core::store::UnreadableCredential>> {
            return TRY(credentials::list(db, sealer)).unreadable;
        });
}

StoreResult<void> Local::save_credential(const std::string& provider,
                                         const std::optional<std::string>& account,
                                         const std::optional<std::string>& method,
                                         const core::provider::Credential& credential) {
    return writing([&](auto& db, auto& sealer) {
        return credentials::save(db, provider, account, method, credential, sealer);
    });
}

StoreResult<bool> Local::remove_credential(const std::string& provider,
                                           const std::optional<std::string>& account) {
    return writing([&](auto& db, auto&) { return credentials::remove(db, provider, account); });
}

StoreResult<std::vector<core::store::mcp::McpServer>> Local::mcp_servers() {
    return locked([](auto& db, auto& sealer) { return mcp::list(db, sealer); });
}

StoreResult<bool> Local::create_mcp_server(const core::store::mcp::McpServer& server) {
    return writing([&](auto& db, auto& sealer) { return mcp::create(db, server, sealer); });
}

StoreResult<bool> Local::update_mcp_server(const std::string& name,
                                           const core::store::mcp::McpServer& server) {
    return writing([&](auto& db, auto& sealer) { return mcp::update(db, name, server, sealer); });
}

StoreResult<bool> Local::remove_mcp_server(const std::string& name) {
    return writing([&](auto& db, auto&) { return mcp::remove(db, name); });
}

StoreResult<std::optional<core::store::settings::SelectedModel>> Local::load_settings() {
    return locked([](auto& db, auto&) { return settings::load(db); });
}

StoreResult<void> Local::save_settings(
    const std::optional<core::store::settings::SelectedModel>& model) {
    return writing([&](auto& db, auto&) { return settings::save(db, model); });
}

// Errors here carry no store label, because the configuration is not part of the database. For the
// same reason a replaced database file does not stop `save_config`.
StoreResult<core::store::config::Config> Local::load_config() {
    auto config = config_.load();
    if (!config) return std::unexpected(StoreError{config.error().render()});
    return std::move(*config);
}

StoreResult<void> Local::save_config(const core::store::config::Config& config) {
    auto saved = config_.save(config);
    if (!saved) return std::unexpected(StoreError{saved.error().render()});
    return {};
}

}  // namespace local
