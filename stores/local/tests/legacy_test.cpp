/*
 * Covers the move of old server and model settings into the current storage form. The first tests
 * call split_command and convert directly on single strings and check the resulting transport,
 * credential and defaults, or that the row is refused. The LegacyMigration tests then build a real
 * database with an older user_version, run the whole schema migration on it, and read the result
 * both through the store's own functions and as raw SQL. The raw reads matter because they show
 * whether secrets were sealed on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stores/local/legacy.hpp"
#include "stores/local/mcp.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/settings.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using local::mcp::Stored;
using local::mcp::StoredHttp;
using local::mcp::StoredStdio;
using local::schema::legacy::convert;
using local::schema::legacy::split_command;
using local::testing::sqlite3;
using local::testing::TempDir;
using Words = std::vector<std::string>;

TEST(SplitCommand, FollowsTheQuotingAndBackslashRules) {
    struct Case {
        std::string text;
        Words words;
    };
    // Backslashes are special only in front of a double quote: each pair there becomes one, and an
    // odd one left over makes the quote literal. So three backslashes and a quote give one
    // backslash and a quote, while the two in a\\b stay as they are. An empty pair of quotes still
    // yields a word, and a quote left open runs to the end of the text.
    std::vector<Case> cases = {
        {"npx -y server", {"npx", "-y", "server"}},
        {"  a \t b  ", {"a", "b"}},
        {R"("C:\Program Files\x.exe" --flag)", {R"(C:\Program Files\x.exe)", "--flag"}},
        {R"("C:\dir with blanks\\" arg)", {R"(C:\dir with blanks\)", "arg"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(x "" y)", {"x", "", "y"}},
        {R"("unclosed quote)", {"unclosed quote"}},
        {R"(tail\)", {R"(tail\)"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_command(c.text), c.words) << c.text;
}

// The converted form is not sealed yet: that is left to writing it.
const local::mcp::Pairs& unsealed(const local::mcp::SecretPairs& pairs) {
    // std::get throws if the pairs are held in another form, so this works only on converted
    // values that have not been written. The reference points into the argument, which must
    // outlive it.
    return std::get<local::mcp::Pairs>(pairs);
}

// A failed write returns its rendered error in place of the JSON, so the comparison in the test
// shows the reason.
std::string json(const Stored& stored) {
    auto text = local::mcp::write(stored, *local::seal::Sealer::ephemeral());
    return text ? *text : text.error().render();
}

TEST(LegacyServer, CommandsAreSplitUnlessTheyNameAFile) {
    TempDir dir;
    // The blank in the file name is the point: splitting would cut this command in two, so it
    // stays whole only if the file is found.
    auto program = dir / "my server";
    local::testing::write_file(program, "#!/bin/sh\n");
    auto cwd = dir.path().string();

    // Words split off the command go in front of the listed args, which is why "1" ends up after
    // "--port". The row names neither a timeout nor an era, so the checks below also pin the
    // defaults.
    auto split = convert(R"({"command":"node  server.js --port","args":["1"]})");
    ASSERT_TRUE(split);
    auto& stdio = std::get<StoredStdio>(split->transport);
    EXPECT_EQ(stdio.command, "node");
    EXPECT_EQ(stdio.args, (Words{"server.js", "--port", "1"}));
    EXPECT_EQ(split->timeout_ms, 60000u);
    EXPECT_EQ(split->protocol_era, local::mcp::StoredProtocolEra::Auto);

    auto whole = convert(R"({"type":"stdio","command":")" + program.string() + R"("})");
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::get<StoredStdio>(whole->transport).command, program.string());

    // A relative command is looked up under the row's own cwd. It is then stored as written, not
    // joined to that folder.
    auto relative = convert(R"({"command":"my server","cwd":")" + cwd + R"(","env":{"K":"v"}})");
    ASSERT_TRUE(relative);
    auto& in_cwd = std::get<StoredStdio>(relative->transport);
    EXPECT_EQ(in_cwd.command, "my server");
    EXPECT_EQ(in_cwd.cwd, cwd);
    EXPECT_EQ(unsealed(in_cwd.env).at("K"), "v");

    // Relative to this process's folder a command is never taken as a path.
    auto current = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the first
    // assertion; a failing ASSERT returns at once and would otherwise leave later tests in the
    // temporary folder.
    std::filesystem::current_path(dir.path());
    auto here = convert(R"({"command":"my server"})");
    std::filesystem::current_path(current);
    ASSERT_TRUE(here);
    EXPECT_EQ(std::get<StoredStdio>(here->transport).command, "my");
}

TEST(LegacyServer, HttpServersKeepTheirHeadersAndCredentials) {
    // With no type given, a url alone is enough to make this an HTTP server.
    auto plain = convert(R"({"url":"https://mcp.example/"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(json(*plain),
              R"({"transport":{"type":"http","url":"https://mcp.example/","headers":{}},)"
              R"("protocol_era":"auto","timeout_ms":60000})");

    // The header name and the scheme match in any letter case, and blanks around the token are
    // dropped. The header moves out of the list and becomes the credential, with tokenResource as
    // its resource, so that only "X" remains.
    auto bearer =
        convert(R"({"type":"streamableHttp","url":"u","tokenResource":"r","protocolEra":"modern",)"
                R"("timeout":5,"headers":{"AUTHORIZATION":"  BeArEr  tok  ","X":"1"}})");
    ASSERT_TRUE(bearer);
    EXPECT_EQ(std::get<StoredHttp>(bearer->transport).headers,
              local::mcp::SecretPairs(local::mcp::Pairs{{"X", "1"}}));
    ASSERT_TRUE(bearer->credential);
    auto& credential = std::get<local::mcp::StoredCredential>(*bearer->credential);
    EXPECT_EQ(std::get<local::mcp::StoredBearer>(credential).token, "tok");
    EXPECT_EQ(std::get<local::mcp::StoredBearer>(credential).resource, "r");
    EXPECT_EQ(bearer->timeout_ms, 5u);

    // Only a bearer header becomes a credential. A Basic one stays among the headers, and
    // tokenResource alone creates nothing.
    auto basic = convert(
        R"({"type":"http","url":"u","tokenResource":"r","headers":{"authorization":"Basic x"}})");
    ASSERT_TRUE(basic);
    EXPECT_FALSE(basic->credential);
    EXPECT_EQ(unsealed(std::get<StoredHttp>(basic->transport).headers).size(), 1u);

    auto oauth = convert(
        R"({"url":"u","tokenResource":"r","headers":{"Authorization":"Bearer t"},"oauth":{)"
        R"("resource":"res","access_token":"a","expires_at":12,"client_id":"c","issuer":"i",)"
        R"("token_endpoint":"e","token_endpoint_auth_method":"none"}})");
    ASSERT_TRUE(oauth);
    // Both a bearer header and OAuth state are present here. The credential holds the OAuth
    // variant, with its own resource "res" and not the "r" of tokenResource.
    auto& o = std::get<local::mcp::StoredOAuth>(
        std::get<local::mcp::StoredCredential>(*oauth->credential));
    EXPECT_EQ(o.resource, "res");
    EXPECT_EQ(o.expires_at, 12u);
    EXPECT_EQ(unsealed(std::get<StoredHttp>(oauth->transport).headers).size(), 1u)
        << "the header stays when the OAuth state wins";
}

TEST(LegacyServer, UnusableRowsAreLeftOut) {
    // A row is refused as a whole, not repaired. That covers a command together with a url, a type
    // that does not fit the field given, names in the wrong letter case, a zero timeout, and OAuth
    // state that lacks fields. A command of two quotes does split into one word, but an empty one
    // cannot be run, so it fails like a blank command.
    for (std::string config : {
             R"({"command":"x","url":"u"})",
             R"({"type":"sse","url":"u"})",
             R"({"type":"Stdio","command":"x"})",
             R"({"type":"stdio","url":"u"})",
             R"({"type":"http","command":"x"})",
             R"({})",
             R"({"url":"u","timeout":0})",
             R"({"url":"u","protocolEra":"Modern"})",
             R"({"command":"   "})",
             R"({"command":"\"\""})",
             R"({"url":"u","args":null})",
             R"({"url":7})",
             R"({"url":"u","oauth":{"resource":"r"}})",
             R"(["stdio","x"])",
             "not json",
         }) {
        EXPECT_FALSE(convert(config)) << config;
    }
}

TEST(LegacyServer, ArraysMustHoldEveryField) {
    // An object may leave fields out, but the array form needs all eleven places filled, with null
    // where there is no value. The second array differs only in being one null shorter.
    EXPECT_TRUE(convert(R"([null,null,[],{},null,"u",{},null,null,null,null])"));
    EXPECT_FALSE(convert(R"([null,null,[],{},null,"u",{},null,null,null])"));
    auto legacy = core::json::read_text(local::schema::legacy::legacy_form, "[null]");
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().render(),
              "invalid length 1, expected struct Legacy with 11 elements at line 1 column 6");
}

// Runs a migration on a database file made from plain SQL. A test first fills the file through
// sql, then calls migrate, which keeps its connection in db_ so that the test can go on reading
// through it.
class LegacyMigration : public ::testing::Test {
  protected:
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }
    local::Result<void> migrate() {
        db_.emplace(std::move(*local::sqlite::Connection::open(path_.string())));
        return local::schema::migrate(*db_, *sealer_);
    }

    // Members are initialised in this order and destroyed in reverse: path_ is built from dir_,
    // and the connection is closed before the folder object goes away.
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "korvel.db";
    // Migration and reading back use this same sealer, since the values sealed by the one have to
    // be opened by the other.
    std::shared_ptr<local::seal::Sealer> sealer_ = local::seal::Sealer::ephemeral();
    std::optional<local::sqlite::Connection> db_;
};

// Here settings is a table of key and value rows; after migration it has a settings column holding
// one JSON text. Each test sets user_version itself, which tells the migration where to start.
constexpr const char* old_sessions =
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL);\n"
    "CREATE TABLE settings (key TEXT, value TEXT);\n";

TEST_F(LegacyMigration, ModelValues) {
    struct Case {
        std::string value;
        std::string stored;
    };
    // The provider ends at the first slash and the variant starts after the last colon, so
    // "openrouter/a/b:c:d" gives the name "a/b:c" and the variant "d". If any of the three parts
    // is missing or empty, no model is stored, yet the migration still succeeds.
    std::vector<Case> cases = {
        {"anthropic/claude-sonnet:thinking",
         R"({"model":{"provider":"anthropic","name":"claude-sonnet","variant":"thinking"}})"},
        {"openrouter/a/b:c:d",
         R"({"model":{"provider":"openrouter","name":"a/b:c","variant":"d"}})"},
        {"anthropic/claude", ""},
        {"/name:variant", ""},
        {"p/:v", ""},
        {"p/n:", ""},
        {"no slash:v", ""},
    };
    for (const auto& c : cases) {
        // The old tables are created without IF NOT EXISTS, so each case needs a fresh file.
        std::filesystem::remove(path_);
        sql(std::string(old_sessions) + "INSERT INTO settings VALUES ('theme', 'x'), ('model', '" +
            c.value + "');\nPRAGMA user_version = 2;");
        ASSERT_TRUE(migrate()) << c.value;
        EXPECT_EQ(sql("SELECT settings FROM settings;"), c.stored) << c.value;
        // The starting database has no server table, so this also shows that the migration creates
        // one and leaves it empty.
        EXPECT_EQ(sql("SELECT count(*) FROM mcp_servers;"), "0");
    }
}

TEST_F(LegacyMigration, VersionThreeKeepsTheModelAndTheServers) {
    // The "broken" row gives both a command and a url, so it cannot be converted. It must be
    // dropped without stopping the migration, which is why two servers are expected from three
    // rows.
    sql(std::string(old_sessions) + R"(INSERT INTO settings VALUES ('model', 'google/gemini:pro');
CREATE TABLE mcp_servers (name TEXT PRIMARY KEY, config TEXT NOT NULL);
INSERT INTO mcp_servers VALUES
  ('files', '{"command":"npx -y files","env":{"A":"b"},"protocolEra":"legacy"}'),
  ('web', '{"type":"http","url":"https://w","headers":{"Authorization":"Bearer secret-token"},"tokenResource":"https://w"}'),
  ('broken', '{"command":"x","url":"y"}');
PRAGMA user_version = 3;)");
    ASSERT_TRUE(migrate());
    auto model = local::settings::load(*db_);
    // Two checks in one: loading worked, and a model was found.
    ASSERT_TRUE(model && *model);
    EXPECT_EQ(**model,
              (core::store::settings::SelectedModel{"google", {}, "gemini", "pro", false}));

    auto servers = local::mcp::list(*db_, *sealer_);
    ASSERT_TRUE(servers) << servers.error().text();
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[0].name, "files");
    auto& stdio = std::get<core::store::mcp::McpTransport::Stdio>((*servers)[0].transport.kind);
    EXPECT_EQ(stdio.command, "npx");
    EXPECT_EQ(stdio.args, (Words{"-y", "files"}));
    // The list function returns the opened value, while the raw column below holds a "v1:" string
    // where the env object would be.
    EXPECT_EQ(stdio.env, (local::mcp::Pairs{{"A", "b"}}));
    EXPECT_THAT(sql("SELECT server FROM mcp_servers WHERE name = 'files';"),
                ::testing::HasSubstr(R"("env":"v1:)"));
    EXPECT_EQ((*servers)[0].protocol_era, core::store::mcp::ProtocolEra::Legacy);
    EXPECT_EQ((*servers)[1].name, "web");
    ASSERT_TRUE((*servers)[1].credential);
    auto& bearer =
        std::get<core::store::mcp::McpCredential::Bearer>((*servers)[1].credential->kind);
    EXPECT_EQ(bearer.token, "secret-token");
    // The token came in as a plain header. Reading the column directly proves that it is kept only
    // in sealed form, under the credential.
    auto stored = sql("SELECT server FROM mcp_servers WHERE name = 'web';");
    EXPECT_THAT(stored, ::testing::Not(::testing::HasSubstr("secret-token")));
    EXPECT_THAT(stored, ::testing::HasSubstr(R"("credential":"v1:)"));
    EXPECT_EQ(sql("PRAGMA user_version;"), "8");
}

}  // namespace
