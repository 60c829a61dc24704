#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace local {

// A failure reported by the database layer: SQLite's own (with its extended result code), or
// one of the layer's checks (no row where one was expected, a column of the wrong type, a wrong
// number of parameters), which carry code 0.
struct SqliteError {
    int code = 0;
    std::string message;
    bool no_rows = false;

    int primary() const { return code & 0xff; }
};

// The error of the store's inner routines: a complete message, or the database layer's error.
class Error {
  public:
    static Error message(std::string text) { return Error(std::move(text)); }
    static Error sqlite(SqliteError error) { return Error(std::move(error)); }

    const SqliteError* database() const { return std::get_if<SqliteError>(&kind_); }
    // The primary SQLite result code, 0 for a message.
    int primary() const { return database() ? database()->primary() : 0; }
    bool no_rows() const { return database() && database()->no_rows; }

    const std::string& text() const {
        if (auto* error = database()) return error->message;
        return std::get<std::string>(kind_);
    }

  private:
    explicit Error(std::variant<std::string, SqliteError> kind) : kind_(std::move(kind)) {}
    std::variant<std::string, SqliteError> kind_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error::message(std::move(message)));
}

}  // namespace local
