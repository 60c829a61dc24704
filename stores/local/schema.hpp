#pragma once

#include <cstdint>
#include <string>

#include "stores/local/error.hpp"
#include "stores/local/sqlite.hpp"

namespace local::seal {
class Sealer;
}

// The database's tables and the migration that brings a database of any older version to the
// current one.
namespace local::schema {

inline constexpr std::int64_t version = 8;

namespace definition {

extern const std::string sessions_and_events;
extern const std::string credentials;
extern const std::string settings;
extern const std::string mcp_servers;
extern const std::string sessions_by_directory;

}  // namespace definition

// Brings the database to the current version inside one transaction taken with
// "BEGIN IMMEDIATE"; never waits for a lock (SQLITE_BUSY is returned for the caller to retry).
// The sealer seals credentials of converted MCP server rows.
Result<void> migrate(sqlite::Connection& db, const seal::Sealer& sealer);

// Schema steps, run inside the migration's transaction.
Result<void> listing(sqlite::Connection& db);
Result<void> accounts(sqlite::Connection& db);
Result<void> prompts(sqlite::Connection& db);

}  // namespace local::schema
