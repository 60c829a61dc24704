#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
Result<std::optional<core::session::Session>> load(sqlite::Connection& db, const std::string& id);
Result<void> append(sqlite::Connection& db, const std::string& id, core::Time time,
                    const core::session::Event& event);
Result<bool> remove(sqlite::Connection& db, const std::string& id);

}  // namespace local::sessions
