/*
 * Checks how MCP servers are kept as JSON records in the `mcp_servers` table, with credentials,
 * environments and headers sealed. Tests write through the functions under test, or plant raw
 * records with the sqlite3 shell, then compare both what `list` returns and the text in the row.
 * The fixture gives each test a migrated database and one sealer, whose key must stay the same
 * between writing and reading. Older unsealed records, records that cannot be read and the rules
 * for names are covered as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "stores/local/mcp.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::store::mcp::McpCredential;
using core::store::mcp::McpOAuth;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using local::testing::sqlite3;
using local::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The plainest server there is: its environment is empty, so its record holds no sealed text and
// comes out the same each time.
McpServer stdio(std::string name) {
    return McpServer{std::move(name),
                     McpTransport::Stdio{"npx", {}, {}, {}},
                     ProtocolEra::Auto,
                     core::Duration::from_millis(60000),
                     {}};
}

// A row with each sealed text shown as "v1:…", as it differs from one sealing to the next.
std::string sealed_shown(const std::string& row) {
    // Matches a whole JSON string with its quotes, so everything around the sealed text is still
    // compared exactly. An empty environment, written as `{}`, passes unchanged.
    return std::regex_replace(row, std::regex(R"("v1:[A-Za-z0-9+/=]+")"), R"("v1:…")");
}

class Mcp : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(std::move(*local::sqlite::Connection::open(path_.string())));
        // Creates the tables, which the tests that insert rows through the shell rely on.
        ASSERT_TRUE(local::schema::migrate(*db_, *sealer_));
    }
    // Runs in another process on the same file, so it sees committed rows only.
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }
    std::string row(const std::string& name) {
        return sql("SELECT server FROM mcp_servers WHERE name = '" + name + "';");
    }
    // A listing that unexpectedly succeeds gives `listed`, so it shows up as a plain mismatch with
    // the expected message.
    std::string list_error() {
        auto listed = local::mcp::list(*db_, *sealer_);
        return listed ? "listed" : listed.error().text();
    }

    // Must stay the first member, because `path_` and `sealer_` are initialized from it. Members
    // are destroyed in reverse, so the connection in `db_` is closed before the folder goes.
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "korvel.db";
    std::shared_ptr<local::seal::Sealer> sealer_ = local::seal::Sealer::in_file(dir_ / "seal.key");
    std::optional<local::sqlite::Connection> db_;
};

TEST_F(Mcp, WritesTheRecordInItsOrderWithoutTheName) {
    ASSERT_EQ(local::mcp::create(*db_, stdio("b"), *sealer_), true);
    EXPECT_EQ(row("b"), R"({"transport":{"type":"stdio","command":"npx","args":[],"env":{}},)"
                        R"("protocol_era":"auto","timeout_ms":60000})");
    // The second part of the timeout counts nanoseconds: 1,999,900 of them are 1.9999 ms, and the
    // record keeps whole milliseconds, rounded down to 1.
    auto full = McpServer{"A",
                          McpTransport::Stdio{"node", {"x", "y"}, {{"Z", "1"}, {"A", "2"}}, "/w d"},
                          ProtocolEra::Modern,
                          {0, 1'999'900},
                          {}};
    ASSERT_EQ(local::mcp::create(*db_, full, *sealer_), true);
    EXPECT_EQ(sealed_shown(row("A")),
              R"({"transport":{"type":"stdio","command":"node","args":["x","y"],)"
              R"("env":"v1:…","cwd":"/w d"},"protocol_era":"modern","timeout_ms":1})");
    // A timeout of UINT64_MAX seconds does not fit into 64 bits as milliseconds. The record holds
    // the largest value that does, not a product that has wrapped around.
    auto http = McpServer{"c",
                          McpTransport::Http{"https://x", {{"h", "v"}}},
                          ProtocolEra::Legacy,
                          {UINT64_MAX, 0},
                          {}};
    ASSERT_EQ(local::mcp::create(*db_, http, *sealer_), true);
    EXPECT_EQ(sealed_shown(row("c")),
              R"({"transport":{"type":"http","url":"https://x","headers":"v1:…"},)"
              R"("protocol_era":"legacy","timeout_ms":18446744073709551615})");

    auto listed = *local::mcp::list(*db_, *sealer_);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "A") << "byte order puts upper case first";
    // The part below a millisecond was lost in writing, so the original is cut to match before the
    // two are compared.
    full.timeout = core::Duration::from_millis(1);
    EXPECT_EQ(listed[0], full);
    EXPECT_EQ(listed[1], stdio("b"));
    // Only the name is compared, since the capped timeout does not read back as the one that was
    // given.
    EXPECT_EQ(listed[2].name, "c");
}

TEST_F(Mcp, CredentialsAreSealed) {
    using namespace std::chrono;
    // Has an expiry that is not a whole second, 12.7 s, and no scope, to see how both come back.
    auto server = McpServer{"s", McpTransport::Http{"u", {}}, ProtocolEra::Auto,
                            core::Duration::from_millis(5),
                            McpCredential(McpOAuth{"res",
                                                   "access-secret",
                                                   "refresh-secret",
                                                   core::Time{} + milliseconds(12'700),
                                                   "client",
                                                   "client-secret",
                                                   "iss",
                                                   "te",
                                                   {},
                                                   "none"})};
    ASSERT_TRUE(local::mcp::create(*db_, server, *sealer_));
    auto text = row("s");
    for (auto secret : {"access-secret", "refresh-secret", "client-secret"}) {
        EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
    // The credential is one sealed string as a whole, so not even its kind can be read from the
    // row.
    EXPECT_THAT(text, HasSubstr(R"(,"credential":"v1:)"));
    auto listed = *local::mcp::list(*db_, *sealer_);
    auto& oauth = std::get<McpOAuth>(listed[0].credential->kind);
    // Expiry is kept in whole seconds, rounded down: 12,700 ms return as 12 s. A token is thus
    // taken to expire slightly early and not late.
    EXPECT_EQ(oauth.expires_at, core::Time{} + seconds(12));
    EXPECT_EQ(oauth.client_secret, "client-secret");
    EXPECT_FALSE(oauth.scope);

    // Changes the kind of credential as well as its value. With no time to round, the server read
    // back equals the one written.
    server.credential = McpCredential::Bearer{"r", "bearer-secret"};
    ASSERT_EQ(local::mcp::update(*db_, "s", server, *sealer_), true);
    EXPECT_THAT(row("s"), Not(HasSubstr("bearer-secret")));
    EXPECT_EQ((*local::mcp::list(*db_, *sealer_))[0], server);
}

TEST_F(Mcp, EnvironmentsAndHeadersAreSealed) {
    auto with_env = McpServer{"local",
                              McpTransport::Stdio{"srv", {}, {{"GITHUB_TOKEN", "env-secret"}}, {}},
                              ProtocolEra::Auto,
                              core::Duration::from_millis(5),
                              {}};
    auto with_headers =
        McpServer{"remote",
                  McpTransport::Http{"u", {{"Authorization", "Bearer header-secret"}}},
                  ProtocolEra::Auto,
                  core::Duration::from_millis(5),
                  {}};
    ASSERT_TRUE(local::mcp::create(*db_, with_env, *sealer_));
    ASSERT_TRUE(local::mcp::create(*db_, with_headers, *sealer_));
    auto rows = sql("SELECT server FROM mcp_servers;");
    // The names of variables and headers are looked for too, not just their values: they also tell
    // what a server has access to.
    for (auto secret : {"GITHUB_TOKEN", "env-secret", "Authorization", "header-secret"})
        EXPECT_THAT(rows, Not(HasSubstr(secret)));
    EXPECT_THAT(row("local"), HasSubstr(R"("env":"v1:)"));
    EXPECT_THAT(row("remote"), HasSubstr(R"("headers":"v1:)"));
    auto listed = *local::mcp::list(*db_, *sealer_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], with_env);
    EXPECT_EQ(listed[1], with_headers);

    // A sealed text that does not open is named by what is wrong with it, never shown.
    sql(R"(UPDATE mcp_servers SET server = replace(server, '"headers":"v1:', '"headers":"v1:AAAA');)");
    // The four characters put in after `v1:` stand for three bytes of base64. The text therefore
    // still decodes and is long enough, but its content has shifted and no longer opens. The error
    // names the server and not the text.
    EXPECT_EQ(
        list_error(),
        "invalid MCP server `remote`: the sealed text does not open with this user's seal key");
}

TEST_F(Mcp, PlainEnvironmentsAndHeadersOfOlderRowsAreReadThenSealed) {
    // Both records hold their maps as plain JSON objects, and the second leaves out `args`, which
    // is accepted. The names sort as `http`, then `stdio`, which the indexes below depend on.
    sql(R"(INSERT INTO mcp_servers VALUES ('http', '{"transport":{"type":"http","url":"u","headers":{"X-Key":"plain-h"}},"protocol_era":"auto","timeout_ms":3}'), ('stdio', '{"transport":{"type":"stdio","command":"c","env":{"K":"plain-e"}},"protocol_era":"auto","timeout_ms":3}');)");
    auto listed = local::mcp::list(*db_, *sealer_);
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(std::get<McpTransport::Http>((*listed)[0].transport.kind).headers.at("X-Key"),
              "plain-h");
    EXPECT_EQ(std::get<McpTransport::Stdio>((*listed)[1].transport.kind).env.at("K"), "plain-e");
    // Reading alone leaves a row as it is; writing back what was read is what seals it.
    for (const auto& server : *listed)
        ASSERT_TRUE(local::mcp::update(*db_, server.name, server, *sealer_));
    auto rows = sql("SELECT server FROM mcp_servers;");
    // Both planted values begin with `plain-`, so this one search covers the two rows.
    EXPECT_THAT(rows, Not(HasSubstr("plain-")));
    EXPECT_EQ(*local::mcp::list(*db_, *sealer_), *listed);
}

TEST_F(Mcp, PlainCredentialObjectsOfOlderRowsAreRead) {
    // The keys stand in another order than the one used for writing, `headers` is left out, and
    // `transport` has a `name` that is not part of it. None of this may stop the record from being
    // read.
    sql(R"(INSERT INTO mcp_servers VALUES ('old', '{"credential":{"token":"t","resource":"r","type":"bearer"},"timeout_ms":3,"protocol_era":"auto","transport":{"url":"u","type":"http","name":"x"}}');)");
    auto listed = local::mcp::list(*db_, *sealer_);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(std::get<McpCredential::Bearer>((*listed)[0].credential->kind).token, "t");
    EXPECT_TRUE(std::get<McpTransport::Http>((*listed)[0].transport.kind).headers.empty());
    ASSERT_TRUE(local::mcp::update(*db_, "old", (*listed)[0], *sealer_));
    EXPECT_THAT(row("old"), HasSubstr(R"("credential":"v1:)"));
}

TEST_F(Mcp, UnreadableRowsFailTheWholeListing) {
    // A record to plant, and the whole message that listing it must give.
    struct Case {
        std::string server;
        std::string error;
    };
    // The columns can be checked by counting. A field that is absent is reported at the closing
    // brace of its object: the first record is 39 characters long and lacks `protocol_era`, hence
    // column 39. An unknown variant is reported where its string ends, which for `ftp` is column
    // 26.
    std::vector<Case> cases = {
        {R"({"transport":{"type":"http","url":"u"}})",
         "invalid MCP server `x`: missing field `protocol_era` at line 1 column 39"},
        {R"({"transport":{"type":"ftp"},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: unknown variant `ftp`, expected `stdio` or `http` at line 1 "
         "column 26"},
        {R"({"transport":{"type":"http","url":"u"},"protocol_era":"Auto","timeout_ms":1})",
         "invalid MCP server `x`: unknown variant `Auto`, expected one of `auto`, `legacy`, "
         "`modern` at line 1 column 60"},
        {R"({"transport":{"type":"stdio"},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: missing field `command` at line 1 column 29"},
        {R"({"transport":{"type":"stdio","command":"c","args":null},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: invalid type: null, expected a sequence at line 1 column 55"},
        {R"({"transport":{"type":"http","url":"u"},"protocol_era":"auto","timeout_ms":1,"credential":"v1:AAAA"})",
         "invalid MCP server `x`: the sealed text is too short"},
        // Strings out of place may be secrets: they are named by their kind alone.
        {R"({"transport":{"type":"stdio","command":"c","env":"sk-secret"},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: the sealed text has an unknown form"},
        {R"({"transport":{"type":"stdio","command":"c","env":null},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: invalid type: null, expected a map at line 1 column 54"},
        {R"({"transport":{"type":"http","url":"u","headers":{"k":["sk-secret"]}},"protocol_era":"auto","timeout_ms":1})",
         "invalid MCP server `x`: invalid type: sequence, expected a string at line 1 column 68"},
        {R"({"transport":{"type":"http","url":"u","headers":{"Authorization":"Bearer sk"}},"protocol_era":"auto","timeout_ms":"sk-secret"})",
         "invalid MCP server `x`: invalid type: string, expected u64 at line 1 column 125"},
        {R"({"transport":{"type":"http","url":"u"},"protocol_era":"auto","timeout_ms":1,"credential":{"type":"bearer","token":{"sk-secret":1}}})",
         "invalid MCP server `x`: invalid type: map, expected a string at line 1 column 130"},
    };
    for (const auto& c : cases) {
        // A readable server `a` stands before the broken `x`, so the test shows that one bad row
        // turns the whole listing into an error and is not passed over.
        sql("DELETE FROM mcp_servers; INSERT INTO mcp_servers VALUES ('a', '" +
            *local::mcp::encode(stdio("a"), *sealer_) + "'), ('x', '" + c.server + "');");
        EXPECT_EQ(list_error(), c.error) << c.server;
    }
    // The counterpart: a null credential means none, although null is refused for `args` and
    // `env`, and an unknown field such as `extra` is ignored.
    sql(R"(DELETE FROM mcp_servers; INSERT INTO mcp_servers VALUES ('n', '{"transport":{"type":"http","url":"u"},"protocol_era":"auto","timeout_ms":1,"credential":null,"extra":{}}');)");
    auto listed = local::mcp::list(*db_, *sealer_);
    ASSERT_TRUE(listed);
    EXPECT_FALSE((*listed)[0].credential);
}

TEST_F(Mcp, CreateUpdateAndRemoveFollowTheNames) {
    ASSERT_EQ(local::mcp::create(*db_, stdio("a"), *sealer_), true);
    auto changed = stdio("a");
    changed.timeout = core::Duration::from_millis(1);
    // A name that is taken gives `false`, not an error, and the row keeps its first timeout,
    // 60,000 ms.
    EXPECT_EQ(local::mcp::create(*db_, changed, *sealer_), false);
    EXPECT_EQ((*local::mcp::list(*db_, *sealer_))[0].timeout, core::Duration::from_millis(60000));

    ASSERT_EQ(local::mcp::create(*db_, stdio("b"), *sealer_), true);
    // Renaming `a` to a name in use is an error, so it cannot be mistaken for the `false` that
    // means there is no such server.
    auto clash = local::mcp::update(*db_, "a", stdio("b"), *sealer_);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().text(), "an MCP server named `b` exists");
    // The new name `b` is taken here too, yet the answer is `false`: a server that does not exist
    // counts before the clash.
    EXPECT_EQ(local::mcp::update(*db_, "missing", stdio("b"), *sealer_), false);
    EXPECT_EQ(local::mcp::update(*db_, "a", changed, *sealer_), true);
    // Renames the row, so `a` is gone from the listing below and `c` stands in its place.
    EXPECT_EQ(local::mcp::update(*db_, "a", stdio("c"), *sealer_), true);
    auto names = *local::mcp::list(*db_, *sealer_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "b");
    EXPECT_EQ(names[1].name, "c");
    EXPECT_EQ(local::mcp::remove(*db_, "c"), true);
    EXPECT_EQ(local::mcp::remove(*db_, "c"), false);

    auto bad = stdio("bad");
    // The byte 0xff occurs nowhere in UTF-8, but a path on Linux may contain it. JSON text cannot
    // hold it, so encoding has to fail instead of storing an altered path.
    std::get<McpTransport::Stdio>(bad.transport.kind).cwd = std::filesystem::path("/x\xff");
    auto encoded = local::mcp::create(*db_, bad, *sealer_);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().text(),
              "cannot encode MCP server `bad`: path contains invalid UTF-8 characters");
}

TEST_F(Mcp, ARowThatDoesNotReadIsNotReplaced) {
    // Three depths of damage: JSON with an unknown transport, a readable record whose sealed
    // credential is too short to open, and text that is not JSON at all.
    std::vector<std::string> damaged = {
        R"({"transport":{"type":"ftp"},"protocol_era":"auto","timeout_ms":1})",
        R"({"transport":{"type":"http","url":"u"},"protocol_era":"auto","timeout_ms":1,"credential":"v1:AAAA"})",
        "not json",
    };
    for (const auto& row : damaged) {
        SCOPED_TRACE(row);
        sql("DELETE FROM mcp_servers; INSERT INTO mcp_servers VALUES ('x', '" + row + "');");
        // Taken before the update and compared with its error, which shows that `update` reads the
        // stored row first and fails for the same reason as the listing.
        auto list_failure = list_error();
        auto updated = local::mcp::update(*db_, "x", stdio("x"), *sealer_);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().text(), list_failure);
        // Spelled out because the loop's variable hides the fixture's `row`. The damaged text must
        // still be there, so that whatever it holds is not lost to an overwrite.
        EXPECT_EQ(sql("SELECT server FROM mcp_servers WHERE name = 'x';"), row);
    }
}

}  // namespace
