/*
 * Checks that migration brings a database of an earlier version to version 8, creates a new one
 * there directly, and leaves alone what it refuses or fails on. Each test plants an old layout
 * with plain SQL and sets `user_version`, since that number decides which steps run. It then
 * migrates through a connection of its own and reads the file back with separate SQL. The planted
 * tables hold just what the steps under test touch, so a new step that needs another table would
 * need it planted here too.
 */
#include <gtest/gtest.h>

#include "stores/local/schema.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using local::testing::sqlite3;
using local::testing::TempDir;

class Schema : public ::testing::Test {
  protected:
    // Opens a connection for this one call and closes it on return, so the SQL before and after
    // works on a file that no connection here holds open. A failure to open is passed on as the
    // result.
    local::Result<void> migrate() {
        auto db = local::sqlite::Connection::open(path_.string());
        if (!db) return std::unexpected(db.error());
        return local::schema::migrate(*db, *sealer_);
    }
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "korvel.db";
    // The key needs no file here, since no test in this fixture opens a sealed credential.
    std::shared_ptr<local::seal::Sealer> sealer_ = local::seal::Sealer::ephemeral();
};

TEST_F(Schema, NewDatabaseGetsEveryTableAtVersionEight) {
    ASSERT_TRUE(migrate());
    EXPECT_EQ(sql("PRAGMA user_version;"), "8");
    // Names starting with `sqlite_` are left out because SQLite makes such indexes itself for
    // primary keys. `sessions_by_directory` is the one index created by name.
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT "
                  "LIKE 'sqlite_%' ORDER BY name;"),
              "credentials\nevents\nmcp_servers\nsessions\nsessions_by_directory\nsettings");
    EXPECT_EQ(sql("SELECT name FROM pragma_table_info('credentials') ORDER BY cid;"),
              "provider\naccount\nmethod\ncredential");
    EXPECT_EQ(sql("SELECT count(*) FROM credentials;"), "0");
    // The CHECK on `id` is what holds the settings to a single row.
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'settings';"),
              "CREATE TABLE settings (\n  id INTEGER PRIMARY KEY CHECK (id = 1),\n  settings TEXT "
              "NOT NULL\n)");
}

TEST_F(Schema, CurrentDatabaseIsNotWritten) {
    ASSERT_TRUE(migrate());
    // With a rollback journal a write goes into the main file itself. In WAL mode it could sit in
    // a side file, and the time and size compared below would not show it. The switch must come
    // before both are taken, as it may write to the file.
    sql("PRAGMA journal_mode = DELETE;");
    auto before = std::filesystem::last_write_time(path_);
    auto size = std::filesystem::file_size(path_);
    ASSERT_TRUE(migrate());
    EXPECT_EQ(std::filesystem::last_write_time(path_), before);
    EXPECT_EQ(std::filesystem::file_size(path_), size);
}

TEST_F(Schema, NewerOrNegativeVersionsAreRefusedAndLeftAlone) {
    // One above the supported version and one below zero. Both passes can share the file because a
    // refusal creates no table, as the empty `sqlite_master` shows.
    for (int version : {9, -1}) {
        sql("PRAGMA user_version = " + std::to_string(version) + ";");
        auto migrated = migrate();
        ASSERT_FALSE(migrated);
        EXPECT_EQ(migrated.error().text(), "the database has version " + std::to_string(version) +
                                               ", but only version 8 is supported");
        EXPECT_EQ(sql("PRAGMA user_version;"), std::to_string(version));
        EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master;"), "0");
    }
}

TEST_F(Schema, VersionOneSessionsGetTheirLastDirectory) {
    // Session 'a' changes its directory at positions 0 and 2, so `/two` wins although a title
    // event follows. 'b' has a row that is not JSON and no directory, and 'c' has no events; both
    // stay empty.
    sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
CREATE TABLE events (session TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  position INTEGER NOT NULL, time INTEGER NOT NULL, event TEXT NOT NULL,
  PRIMARY KEY (session, position)) WITHOUT ROWID;
INSERT INTO sessions VALUES ('a', 1), ('b', 2), ('c', 3);
INSERT INTO events VALUES
  ('a', 0, 0, '{"type":"workspace_changed","workspace":{"directory":"/one"}}'),
  ('a', 1, 0, '{"type":"interrupt"}'),
  ('a', 2, 0, '{"type":"workspace_changed","workspace":{"directory":"/two"}}'),
  ('a', 3, 0, '{"type":"title","title":"t"}'),
  ('b', 0, 0, 'not json at all'),
  ('b', 1, 0, '{"type":"interrupt"}');
PRAGMA user_version = 1;)");
    ASSERT_TRUE(migrate()) << "a broken event row must not stop the migration";
    // The title of 'a' stays empty despite its title event: this migration fills in the directory
    // but not the title. `coalesce` makes NULL visible as `-`.
    EXPECT_EQ(sql("SELECT id, coalesce(directory, '-'), coalesce(title, '-') FROM sessions ORDER "
                  "BY id;"),
              "a|/two|-\nb|-|-\nc|-|-");
    EXPECT_EQ(sql("PRAGMA user_version;"), "8");
}

TEST_F(Schema, ProviderKeyedCredentialsGetTheDefaultAccount) {
    for (int version : {4, 5}) {
        // Starts each pass from a new file, since the tables of the pass before would make CREATE
        // TABLE fail.
        std::filesystem::remove(path_);
        sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL,
  title TEXT, directory TEXT);
CREATE TABLE credentials (provider TEXT PRIMARY KEY, method TEXT, credential TEXT NOT NULL);
INSERT INTO credentials VALUES ('anthropic', 'api-key', '{"type":"api_token","token":"t"}'),
  ('openai', NULL, 'x');
PRAGMA user_version = )" +
            std::to_string(version) + ";");
        ASSERT_TRUE(migrate());
        // The account is the empty string, seen as nothing between two bars. The credential texts
        // are copied as they are: the JSON is not sealed, and `x`, which is no credential at all,
        // does not stop the step.
        EXPECT_EQ(sql("SELECT provider, account, coalesce(method, '-'), credential FROM "
                      "credentials ORDER BY provider;"),
                  "anthropic||api-key|{\"type\":\"api_token\",\"token\":\"t\"}\nopenai||-|x");
    }
}

TEST_F(Schema, VersionSixOnlyGainsTheListingColumns) {
    // The credentials table is planted in the old shape on purpose. That it keeps its three
    // columns shows that the step adding the account does not run from version 6 on.
    sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
CREATE TABLE credentials (provider TEXT PRIMARY KEY, method TEXT, credential TEXT NOT NULL);
PRAGMA user_version = 6;)");
    ASSERT_TRUE(migrate());
    EXPECT_EQ(sql("SELECT group_concat(name) FROM pragma_table_info('credentials');"),
              "provider,method,credential");
    EXPECT_EQ(sql("SELECT group_concat(name) FROM pragma_table_info('sessions');"),
              "id,created_at,title,directory,first_prompt,last_prompt");
}

// The conversation's first prompt is the first that no later rollback went back past.
TEST_F(Schema, VersionSevenSessionsGetTheirPromptPositions) {
    // In 'b' the rollback to 0 undoes the prompt at 0, and the rollback to 4 undoes nothing before
    // position 4, so the first prompt is 3 and the last is 5. In 'c' the sole prompt is undone:
    // there is no first prompt, yet the last is still 0, because rollbacks do not count for it.
    sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL,
  title TEXT, directory TEXT);
CREATE TABLE events (session TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  position INTEGER NOT NULL, time INTEGER NOT NULL, event TEXT NOT NULL,
  PRIMARY KEY (session, position)) WITHOUT ROWID;
INSERT INTO sessions VALUES ('a', 1, NULL, NULL), ('b', 2, NULL, NULL), ('c', 3, NULL, NULL),
  ('d', 4, NULL, NULL);
INSERT INTO events VALUES
  ('a', 0, 0, '{"type":"interrupt"}'),
  ('a', 1, 0, '{"type":"prompt","text":"one"}'),
  ('a', 2, 0, '{"type":"prompt","text":"two"}'),
  ('b', 0, 0, '{"type":"prompt","text":"undone"}'),
  ('b', 1, 0, '{"type":"rollback","to":0}'),
  ('b', 2, 0, 'not json at all'),
  ('b', 3, 0, '{"type":"prompt","text":"kept"}'),
  ('b', 4, 0, '{"type":"rollback","to":4}'),
  ('b', 5, 0, '{"type":"prompt","text":"last"}'),
  ('c', 0, 0, '{"type":"prompt","text":"gone"}'),
  ('c', 1, 0, '{"type":"rollback","to":0}');
PRAGMA user_version = 7;)");
    ASSERT_TRUE(migrate());
    EXPECT_EQ(sql("SELECT id, coalesce(first_prompt, '-'), coalesce(last_prompt, '-') FROM "
                  "sessions ORDER BY id;"),
              "a|1|2\nb|3|5\nc|-|0\nd|-|-");
    EXPECT_EQ(sql("PRAGMA user_version;"), "8");
}

TEST_F(Schema, AFailedStepLeavesNoTrace) {
    // Two old rows of one name: the second insert into the new table fails.
    sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
CREATE TABLE settings (key TEXT, value TEXT);
INSERT INTO settings VALUES ('model', 'anthropic/claude:default');
CREATE TABLE mcp_servers (name TEXT, config TEXT);
INSERT INTO mcp_servers VALUES ('x', '{"url":"http://a"}'), ('x', '{"url":"http://b"}');
PRAGMA user_version = 3;)");
    auto migrated = migrate();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().text(), "UNIQUE constraint failed: mcp_servers.name");
    // The version, the session columns, the old settings rows, both servers and the absence of a
    // credentials table show that the work of the other steps was undone too, not just that of the
    // failing one.
    EXPECT_EQ(sql("PRAGMA user_version;"), "3");
    EXPECT_EQ(sql("SELECT group_concat(name) FROM pragma_table_info('sessions');"),
              "id,created_at");
    EXPECT_EQ(sql("SELECT * FROM settings;"), "model|anthropic/claude:default");
    EXPECT_EQ(sql("SELECT count(*) FROM mcp_servers;"), "2");
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'credentials';"), "0");
}

}  // namespace
