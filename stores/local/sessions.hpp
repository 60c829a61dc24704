#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "core/store.hpp"
#include "stores/local/error.hpp"
#include "stores/local/sqlite.hpp"

// Sessions and their events in the `sessions` and `events` tables.
namespace local::sessions {

// The place after which a listing continues: "{created_at}:{id}".
struct PageToken {
    std::int64_t created_at = 0;
    std::string id;
};
std::optional<PageToken> parse_token(std::string_view token);

Result<core::session::Session> create(sqlite::Connection& db);
Result<core::store::Page<core::store::SessionInfo>> list(sqlite::Connection& db,
                                                         const core::store::SessionQuery& query);
// A session's rows as stored, read in one transaction. Decoding them, most of a load, needs no
// connection, so a store can do it without holding its connection.
struct Stored {
    std::string id;
    // Why `created_at` cannot be read as a time, when it cannot; `created` is then the time of
    // the first row that has one, or 0.
    std::int64_t created = 0;
    std::optional<std::string> created_fault;
    struct Row {
        std::int64_t position = 0;
        std::int64_t time = 0;
        std::string event;
        // Why the row's `time` or `event` cannot be read (a value of another type), when it
        // cannot: the row is then an event that cannot be read.
        std::optional<std::string> fault;
    };
    std::vector<Row> rows;
};
Result<std::optional<Stored>> read(sqlite::Connection& db, const std::string& id);
Result<core::session::Session> decode(Stored stored);
// `decode` that leaves the events that cannot be read out (see `core::store::ReadableSession`).
core::store::ReadableSession decode_readable(Stored stored);
// `read`, then `decode`.
Result<std::optional<core::session::Session>> load(sqlite::Connection& db, const std::string& id);
// The position of the session's last event, none without events; one look-up of the index.
Result<std::optional<std::size_t>> last_position(sqlite::Connection& db, const std::string& id);
// Appends the event; returns the position it was given.
Result<std::size_t> append(sqlite::Connection& db, const std::string& id, core::Time time,
                           const core::session::Event& event);
Result<bool> remove(sqlite::Connection& db, const std::string& id);

}  // namespace local::sessions
