#include "stores/local/sqlite.hpp"

#include "core/result.hpp"

#include <sqlite3.h>

#include <fmt/core.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace local::sqlite {

namespace {

std::unexpected<Error> failure(sqlite3* db) {
    int code = sqlite3_extended_errcode(db);
    std::string message = sqlite3_errmsg(db);
    // SQLite's "disk I/O error" says nothing of the cause (a file-size limit, a device that
    // went away, ...); the system's error does. SQLite keeps none for a failed commit, whose
    // cause is then the thread's last one, cleared before each call that writes.
    if ((code & 0xff) == SQLITE_IOERR) {
        int system = sqlite3_system_errno(db);
        if (system == 0) system = errno;
        if (system != 0) message += fmt::format(" ({})", std::generic_category().message(system));
    }
    return std::unexpected(Error::sqlite({code, std::move(message)}));
}

std::unexpected<Error> layer(std::string message, bool no_rows = false) {
    return std::unexpected(Error::sqlite({0, std::move(message), no_rows}));
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)) {}

Statement::~Statement() {
    if (in_use_ == nullptr) {
        sqlite3_finalize(stmt_);
    } else if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *in_use_ = false;
    }
}

Result<void> Statement::bind(std::span<const Value> values) {
    int needed = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<std::size_t>(needed) != values.size()) {
        return layer(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                 values.size(), needed));
    }
    for (int i = 0; i < needed; ++i) {
        const Value& value = values[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        if (auto* integer = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt_, i + 1, *integer);
        } else if (auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text64(stmt_, i + 1, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(stmt_, i + 1);
        }
        if (rc != SQLITE_OK) return failure(db_);
    }
    return {};
}

Result<bool> Statement::step() {
    errno = 0;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return failure(db_);
}

Error Statement::column_type(int column) const {
    return Error::sqlite({0, fmt::format("Invalid column type {} at index: {}, name: {}",
                                         type_name(sqlite3_column_type(stmt_, column)), column,
                                         sqlite3_column_name(stmt_, column))});
}

Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
        return std::unexpected(column_type(column));
    }
    return sqlite3_column_int64(stmt_, column);
}

Result<std::string> Statement::text(int column) const {
    return std::string(TRY(view(column)));
}

Result<std::string_view> Statement::view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
        return std::unexpected(column_type(column));
    }
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

Result<Connection> Connection::open(const std::string& filename) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (db == nullptr) return std::unexpected(Error::sqlite({rc, sqlite3_errstr(rc)}));
        auto error = failure(db);
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection::~Connection() {
    for (auto& [sql, cached] : cache_)
        sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
}

Result<void> Connection::execute(const std::string& batch) {
    errno = 0;
    if (sqlite3_exec(db_, batch.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failure(db_);
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    auto [entry, added] = cache_.try_emplace(std::string(sql));
    Cached& cached = entry->second;
    if (!added && !cached.in_use) {
        cached.in_use = true;
        return Statement(db_, cached.stmt, &cached.in_use);
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                added ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (added) cache_.erase(entry);
        return failure(db_);
    }
    if (!added) return Statement(db_, stmt, nullptr);
    cached = {stmt, true};
    return Statement(db_, stmt, &cached.in_use);
}

Result<std::int64_t> Connection::run(std::string_view sql, std::span<const Value> values) {
    auto statement = TRY(prepare(sql));
    TRY_VOID(statement.bind(values));
    while (TRY(statement.step())) {
    }
    return sqlite3_changes64(db_);
}

template <class T, class Read>
Result<T> Connection::read_row(std::string_view sql, Values values, Read read) {
    auto statement = TRY(prepare(sql));
    TRY_VOID(statement.bind(std::span<const Value>(values.begin(), values.size())));
    if (!TRY(statement.step())) return layer("Query returned no rows", true);
    auto value = TRY(read(statement));
    // A statement that writes commits at its end: its failures there (a full disk, a lock) are
    // the ones to report, not lost when the statement is reset.
    while (TRY(statement.step())) {
    }
    return value;
}

Result<std::int64_t> Connection::read_integer(std::string_view sql, Values values) {
    return read_row<std::int64_t>(sql, values, [](const Statement& row) { return row.integer(0); });
}

Result<bool> Connection::read_bool(std::string_view sql, Values values) {
    auto value = TRY(read_integer(sql, values));
    return value != 0;
}

Result<std::string> Connection::read_text(std::string_view sql, Values values) {
    return read_row<std::string>(sql, values, [](const Statement& row) { return row.text(0); });
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    auto ms = timeout.count() > INT32_MAX ? INT32_MAX : static_cast<int>(timeout.count());
    if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return failure(db_);
    return {};
}

Result<void> Connection::keep_log_file() {
    int keep = 1;
    int code = sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    if (code == SQLITE_NOTFOUND) return {};  // a database in memory has no log file
    if (code != SQLITE_OK) return failure(db_);
    // Closing leaves the log as it is: its committed pages are read by the next opening.
    int skipped = 0;
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &skipped) != SQLITE_OK ||
        skipped != 1)
        return failure(db_);
    // A kept log is emptied by a checkpoint only under a size limit; without one, it would keep
    // the largest size it ever had.
    TRY(read_integer("PRAGMA journal_size_limit = 4194304"));
    return {};
}

Result<Transaction> Transaction::begin(Connection& connection, const std::string& begin) {
    TRY(connection.run(begin));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    (void)rollback();
}

Result<void> Transaction::commit() {
    auto* connection = std::exchange(connection_, nullptr);
    auto committed = connection->run("COMMIT");
    if (!committed) {
        if (connection->in_transaction()) connection_ = connection;
        return std::unexpected(std::move(committed).error());
    }
    return {};
}

Result<void> Transaction::rollback() {
    auto* connection = std::exchange(connection_, nullptr);
    if (connection == nullptr || !connection->in_transaction()) return {};
    TRY(connection->run("ROLLBACK"));
    return {};
}

}  // namespace local::sqlite
