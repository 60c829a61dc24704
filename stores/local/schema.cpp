/*
 * Creates the tables of a new database and carries an older one forward, choosing the work by
 * SQLite's `user_version`. migrate takes the write lock, migrate_locked reads the version again
 * and hands it to steps, and the new number is committed together with the changes it stands for.
 * The steps share nothing but the connection, and their order matters: listing makes sure of the
 * sessions and events tables that prompts then alters and reads. A failure inside the transaction
 * rolls all of it back.
 */
#include "stores/local/schema.hpp"

#include <fmt/core.h>

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "stores/local/legacy.hpp"

namespace local::schema {

namespace definition {

// `first_prompt` and `last_prompt` are not in this text; prompts adds them, to a new database too.
// The cascade acts only where the connection enforces foreign keys. Without a rowid, events are
// kept in primary key order, so those of one session lie together by position.
const std::string sessions_and_events =
    "\nCREATE TABLE IF NOT EXISTS sessions (\n  id TEXT PRIMARY KEY,\n  created_at INTEGER NOT "
    "NULL,\n  title TEXT,\n  directory TEXT\n);\nCREATE TABLE IF NOT EXISTS events (\n  session "
    "TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,\n  position INTEGER NOT NULL,\n  "
    "time INTEGER NOT NULL,\n  event TEXT NOT NULL,\n  PRIMARY KEY (session, position)\n) WITHOUT "
    "ROWID;\n";
const std::string credentials =
    "\nCREATE TABLE IF NOT EXISTS credentials (\n  provider TEXT NOT NULL,\n  account TEXT NOT "
    "NULL,\n  method TEXT,\n  credential TEXT NOT NULL,\n  PRIMARY KEY (provider, account)\n);\n";
// The check on `id` limits the table to a single row.
const std::string settings =
    "\nCREATE TABLE IF NOT EXISTS settings (\n  id INTEGER PRIMARY KEY CHECK (id = 1),\n  "
    "settings TEXT NOT NULL\n);\n";
const std::string mcp_servers =
    "\nCREATE TABLE IF NOT EXISTS mcp_servers (\n  name TEXT PRIMARY KEY,\n  server TEXT NOT "
    "NULL\n);\n";
// Names the `directory` column, so it can run only once that column exists; listing sees to the
// order.
const std::string sessions_by_directory =
    "CREATE INDEX IF NOT EXISTS sessions_by_directory ON sessions (directory, created_at, id);";

}  // namespace definition

namespace {

// Sessions gain `title` and `directory`. The directory is filled from the last workspace
// change; an event text that is not JSON is passed over instead of failing every later start.
const std::string add_listing_columns =
    "ALTER TABLE sessions ADD COLUMN title TEXT;\n       ALTER TABLE sessions ADD COLUMN "
    "directory TEXT;\n       UPDATE sessions SET directory = (\n         SELECT "
    "json_extract(event, '$.workspace.directory') FROM events\n         WHERE session = "
    "sessions.id AND CASE WHEN json_valid(event) THEN json_extract(event, '$.type') END = "
    "'workspace_changed'\n         ORDER BY position DESC LIMIT 1\n       );";

// Sessions gain the positions of the conversation's first prompt and of the last prompt, which
// appending keeps up, so that a listing reads two events of a session instead of all of them.
// Positions are found as appending finds them; an event text that is not JSON is passed over.
Result<void> add_prompt_columns(sqlite::Connection& db) {
    TRY_VOID(
        db.execute("ALTER TABLE sessions ADD COLUMN first_prompt INTEGER;\n"
                   "ALTER TABLE sessions ADD COLUMN last_prompt INTEGER;"));
    // The CASE has no ELSE, so text that is not JSON gets a NULL type and the WHERE drops it
    // before `$.to` is extracted, which would raise an error on such text.
    auto statement = TRY(db.prepare(
        "SELECT session, position, type, json_extract(event, '$.to') FROM (SELECT session, "
        "position, event, CASE WHEN json_valid(event) THEN json_extract(event, '$.type') END AS "
        "type FROM events) WHERE type IN ('prompt', 'rollback') ORDER BY session, position"));
    struct Found {
        std::string session;
        std::optional<std::int64_t> first, last;
    };
    std::vector<Found> found;
    while (TRY(statement.step())) {
        auto session = TRY(statement.text(0));
        auto position = TRY(statement.integer(1));
        // Rows arrive ordered by session, so comparing with the last entry is enough to tell when
        // a new session begins.
        if (found.empty() || found.back().session != session) found.push_back({session, {}, {}});
        auto& current = found.back();
        // Prompts at 3 and 7 give first 3, last 7. A rollback at 9 to 2 clears first, since 3 >=
        // 2, but leaves last at 7; a prompt at 10 then makes both 10. A rollback to 5 would have
        // kept first at 3.
        if (TRY(statement.text(2)) == "prompt") {
            current.last = position;
            if (!current.first) current.first = position;
        } else if (auto to = statement.integer(3); to && current.first && *current.first >= *to) {
            current.first.reset();
        }
    }
    auto value = [](std::optional<std::int64_t> position) -> sqlite::Value {
        if (position) return *position;
        return nullptr;
    };
    // Sessions with neither prompts nor rollbacks have no entry here and keep the NULLs the new
    // columns start with.
    for (const auto& session : found)
        TRY(db.run("UPDATE sessions SET first_prompt = ?2, last_prompt = ?3 WHERE id = ?1",
                   {session.session, value(session.first), value(session.last)}));
    return {};
}

// The old table must be renamed first: the definition put in for `{}` says IF NOT EXISTS and would
// otherwise create nothing. Old rows have no account and get the empty one.
constexpr const char* rebuild_credentials =
    "ALTER TABLE credentials RENAME TO unnamed_credentials;\n     {}\n     INSERT INTO "
    "credentials (provider, account, method, credential) SELECT provider, '', method, "
    "credential FROM unnamed_credentials;\n     DROP TABLE unnamed_credentials;";

Result<void> settings_and_mcp(sqlite::Connection& db) {
    return db.execute(definition::settings + " " + definition::mcp_servers);
}

// Each case spells out the whole way from its version to the current one, so a new step has to be
// added to every older case. The current version falls to the default and changes nothing.
Result<void> steps(sqlite::Connection& db, std::int64_t from, const seal::Sealer& sealer) {
    switch (from) {
        case 0:
            TRY_VOID(db.execute(definition::sessions_and_events));
            TRY_VOID(listing(db));
            TRY_VOID(accounts(db));
            TRY_VOID(settings_and_mcp(db));
            return prompts(db);
        case 1:
            TRY_VOID(listing(db));
            TRY_VOID(accounts(db));
            TRY_VOID(settings_and_mcp(db));
            return prompts(db);
        case 2:
            TRY_VOID(listing(db));
            TRY_VOID(accounts(db));
            TRY_VOID(legacy::settings(db));
            TRY_VOID(db.execute(definition::mcp_servers));
            return prompts(db);
        case 3:
            TRY_VOID(listing(db));
            TRY_VOID(accounts(db));
            TRY_VOID(legacy::settings(db));
            TRY_VOID(legacy::mcp_servers(db, sealer));
            return prompts(db);
        case 4:
        case 5:
            TRY_VOID(listing(db));
            TRY_VOID(accounts(db));
            return prompts(db);
        // From here on accounts is left out. Running it on a table already rebuilt would blank the
        // account names, and two accounts of one provider would then collide on the primary key.
        case 6:
            TRY_VOID(listing(db));
            return prompts(db);
        case 7:
            return prompts(db);
        default:
            return {};
    }
}

Result<void> migrate_locked(sqlite::Connection& db, const seal::Sealer& sealer) {
    // Read again under the lock, because another process may have migrated between migrate's first
    // look and BEGIN.
    auto found = TRY(db.read_integer("PRAGMA user_version"));
    // The unsigned comparison also refuses negative versions: -1 becomes the largest 64-bit value,
    // far above 8.
    if (static_cast<std::uint64_t>(found) > static_cast<std::uint64_t>(version)) {
        return fail(fmt::format("the database has version {}, but only version {} is supported",
                                found, version));
    }
    TRY_VOID(steps(db, found, sealer));
    if (found != version) TRY_VOID(db.execute(fmt::format("PRAGMA user_version = {}", version)));
    return db.execute("COMMIT");
}

}  // namespace

Result<void> migrate(sqlite::Connection& db, const seal::Sealer& sealer) {
    // An up-to-date database returns here without taking the write lock.
    if (TRY(db.read_integer("PRAGMA user_version")) == version) return {};
    TRY_VOID(db.execute("BEGIN IMMEDIATE"));
    auto migrated = migrate_locked(db, sealer);
    // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail, so the
    // state is asked first. A failed COMMIT can leave it open and is rolled back here as well. If
    // the rollback fails, its error replaces the first one.
    if (!migrated && db.in_transaction()) {
        if (auto rolled_back = db.execute("ROLLBACK"); !rolled_back) return rolled_back;
    }
    return migrated;
}

Result<void> listing(sqlite::Connection& db) {
    TRY_VOID(db.execute(definition::sessions_and_events));
    // IF NOT EXISTS leaves an older sessions table as it was, so the column has to be looked for.
    // `title` and `directory` are added together, and finding one stands for both.
    bool has_directory = TRY(db.read_bool(
        "SELECT EXISTS (SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'directory')"));
    if (!has_directory) TRY_VOID(db.execute(add_listing_columns));
    return db.execute(definition::sessions_by_directory);
}

Result<void> prompts(sqlite::Connection& db) {
    // Adding a column twice is an error in SQLite; this check lets the step pass over a table that
    // already has them.
    bool has_prompts = TRY(db.read_bool(
        "SELECT EXISTS (SELECT 1 FROM pragma_table_info('sessions') WHERE name = 'last_prompt')"));
    if (has_prompts) return {};
    return add_prompt_columns(db);
}

// Creates the table where there is none and rebuilds whatever is there otherwise, without looking
// at its columns. It therefore suits only versions whose table has no accounts yet.
Result<void> accounts(sqlite::Connection& db) {
    bool exists = TRY(
        db.read_bool("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                     "'credentials')"));
    if (!exists) return db.execute(definition::credentials);
    return db.execute(fmt::format(rebuild_credentials, definition::credentials));
}

}  // namespace local::schema
