#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "stores/local/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A small layer over SQLite's C API: one connection, prepared statements with bound values,
// typed column reads and a transaction guard.
namespace local::sqlite {

// Primary result codes that callers tell apart.
inline constexpr int busy = 5;
inline constexpr int constraint = 19;

// A value bound to a statement parameter.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Values = std::initializer_list<Value>;

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Binds ?1 … ?n; a count that differs from the statement's is an error.
    Result<void> bind(std::span<const Value> values);
    // Steps to the next row: true when there is one, false when the statement is done.
    Result<bool> step();

    Result<std::int64_t> integer(int column) const;
    Result<std::string> text(int column) const;
    // The text without a copy; valid until the next step.
    Result<std::string_view> view(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use)
        : db_(db), stmt_(stmt), in_use_(in_use) {}
    Error column_type(int column) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool* in_use_;  // a statement of the connection's cache, reset instead of finalised
};

class Connection {
  public:
    // Opens read-write, creating the file when missing, with URI file names and without
    // SQLite's own mutex (the owner serialises all use).
    static Result<Connection> open(const std::string& filename);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements.
    Result<void> execute(const std::string& batch);
    // A statement of the connection's cache, prepared once per text (a text that is still in
    // use gets a statement of its own).
    Result<Statement> prepare(std::string_view sql);
    // Runs one statement to its end; returns the number of rows it changed.
    Result<std::int64_t> run(std::string_view sql, std::span<const Value> values);
    Result<std::int64_t> run(std::string_view sql, Values values = {}) {
        return run(sql, std::span<const Value>(values.begin(), values.size()));
    }

    // Single-row reads: bind, step to the first row (none is an error of its own kind, see
    // Error::no_rows), read column 0, and step to the statement's end.
    Result<std::int64_t> read_integer(std::string_view sql, Values values = {});
    Result<bool> read_bool(std::string_view sql, Values values = {});
    Result<std::string> read_text(std::string_view sql, Values values = {});

    // Whether a transaction is open (SQLite's autocommit flag is off).
    bool in_transaction() const;
    Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
    // Keeps the write-ahead log file, and what it holds, when the last connection closes: the
    // next opening neither creates it nor syncs the folder, and closing copies no pages into the
    // database nor syncs either file. The log is still bounded: the automatic checkpoint of
    // every thousand pages moves its pages into the database, and then cuts it to 4 MiB.
    Result<void> keep_log_file();

  private:
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };

    explicit Connection(sqlite3* db) : db_(db) {}
    template <class T, class Read>
    Result<T> read_row(std::string_view sql, Values values, Read read);

    sqlite3* db_;
    // Node-based, so that the flags stay where statements point to them.
    std::unordered_map<std::string, Cached> cache_;
};

// An open transaction that is rolled back when dropped unless committed, so that no early
// return or exception leaves the connection inside it.
class Transaction {
  public:
    // Runs `begin` ("BEGIN DEFERRED", "BEGIN IMMEDIATE").
    static Result<Transaction> begin(Connection& connection, const std::string& begin);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    // Ends the transaction when one is still open; the error is that of "ROLLBACK".
    Result<void> rollback();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace local::sqlite
