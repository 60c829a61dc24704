/*
 * Exercises how saved MCP credentials are checked, refreshed and written back before a server is
 * used. The first tests call pure helpers; the rest use the Saved fixture, which puts a real local
 * store in a temporary folder and a fake authorization server beside it. A typical case stores a
 * server, calls apply on a copy or on the same object, then compares three things: the object, the
 * stored record and the number of refresh grants the fake has seen. That count tells a token taken
 * from the store from one that was requested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "bin/agent/store.hpp"
#include "bin/mcp/auth/auth.hpp"
#include "bin/mcp/auth/oauth/tests/fake_authorization_server.hpp"
#include "bin/mcp/saved.hpp"
#include "platform/env.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::store::mcp::McpCredential;
using core::store::mcp::McpOAuth;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using korvel::mcp::auth::apply;

// A server without a credential; tests that need one set it afterwards.
McpServer http_server(std::string name, std::string url) {
    return McpServer{std::move(name), McpTransport{McpTransport::Http{std::move(url), {}}},
                     core::store::mcp::ProtocolEra::Auto, core::Duration::from_millis(30000),
                     std::nullopt};
}

// Drops the fraction of a second, so in(30s) lies up to one second less than 30 seconds ahead. The
// delays used here keep well clear of the 60 second limit.
core::Time in(std::chrono::seconds delay) {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                              delay);
}

// A store in a temporary data folder, shared as the process's store.
class Saved : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random suffix keeps runs that share the temporary directory apart.
        root_ = fs::temp_directory_path() /
                ("korvel-mcp-auth-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "data" / "korvel");
        // Points the data folder at the temporary tree, where the refresh lock is later looked for
        // next to the database.
        platform::env::set("XDG_DATA_HOME", (root_ / "data").string());
        platform::env::set("XDG_CONFIG_HOME", (root_ / "config").string());
        auto store = local::Local::open(root_ / "data" / "korvel" / "korvel.db");
        ASSERT_TRUE(store) << store.error().message;
        store_ = std::make_shared<local::Local>(std::move(*store));
        // The lambda holds its own reference to the store, so code that asks for the process's
        // store gets the very object the test inspects.
        korvel::agent::use_store(
            [store = store_]() -> core::store::StoreResult<std::shared_ptr<core::store::Store>> {
                return store;
            });
    }
    void TearDown() override {
        // The provider is replaced before the fixture's reference is dropped, and the folder goes
        // last, because the open database lies inside it.
        korvel::agent::use_store({});
        store_.reset();
        fs::remove_all(root_);
    }

    // A public client's credential, aimed at the fake server. "old-access" differs from the
    // "access-Tok3n" expected after a refresh, so the two outcomes cannot be confused.
    McpOAuth oauth(std::string resource, std::optional<core::Time> expires_at) const {
        return McpOAuth{.resource = std::move(resource),
                        .access_token = "old-access",
                        .refresh_token = "refresh-Tok3n",
                        .expires_at = expires_at,
                        .client_id = "client-1",
                        .client_secret = std::nullopt,
                        .issuer = fake_.url(),
                        .token_endpoint = fake_.url("/token"),
                        .scope = std::nullopt,
                        .token_endpoint_auth_method = "none"};
    }
    McpServer protected_server(std::optional<core::Time> expires_at) const {
        auto server = http_server("demo", fake_.url("/mcp"));
        // An extra header that a refresh must leave alone; the refresh test looks for it in the
        // stored record.
        std::get<McpTransport::Http>(server.transport.kind).headers["X-Api-Key"] = "s3cret";
        // The resource equals the server's URL, since apply refuses a credential made for another
        // address.
        server.credential = McpCredential{oauth(fake_.url("/mcp"), expires_at)};
        return server;
    }
    McpServer stored(const std::string& name) const {
        const auto servers = store_->mcp_servers().value();
        for (const auto& server : servers)
            if (server.name == name) return server;
        // ADD_FAILURE records the failure and carries on, as an ASSERT macro cannot be used in a
        // function that returns a value. The empty server below merely satisfies the return type.
        ADD_FAILURE() << "no server " << name;
        return http_server(name, "");
    }

    fs::path root_;
    std::shared_ptr<local::Local> store_;
    // GoogleTest builds a new fixture object for each test, so each one talks to its own fake
    // server.
    oauth_fake::AuthorizationServer fake_;
};

TEST(Bearer, TrimsAndRefusesHeaderBreakingTokens) {
    using korvel::mcp::auth::bearer;
    EXPECT_EQ(bearer("  tok-1 \t").value(), "tok-1");
    // A tab inside the token is kept, while tabs and spaces at its ends are trimmed.
    EXPECT_EQ(bearer("a\tb").value(), "a\tb");
    EXPECT_EQ(bearer(" \n ").error().render(), "the MCP token is empty");
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after "a".
    for (const std::string& bad :
         std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"})
        EXPECT_EQ(bearer(bad).error().render(),
                  "the MCP token contains invalid HTTP header characters");
}

TEST(Expiring, RefreshesAtSixtySecondsNotSixtyOne) {
    using korvel::mcp::auth::expiring;
    // One fixed `now` serves both the expiry and the comparison, so the 60 and 61 second cases do
    // not depend on how fast the test runs.
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(expiring(now + 60s, now));
    EXPECT_TRUE(expiring(now - 1s, now));
    EXPECT_FALSE(expiring(now + 61s, now));
    // A token without a stated expiry is not treated as expiring.
    EXPECT_FALSE(expiring(std::nullopt, now));
}

TEST(Resource, NormalisesTheExpandedUrl) {
    using korvel::mcp::auth::resource;
    EXPECT_EQ(resource(http_server("a", "HTTPS://Example.COM:443")).value(),
              "https://example.com/");
    // The variable is set first because resource expands it before parsing; "${...}" stands where
    // the host belongs.
    platform::env::set("KORVEL_TEST_MCP_HOST", "h.example");
    EXPECT_EQ(resource(http_server("a", "https://${KORVEL_TEST_MCP_HOST}/mcp")).value(),
              "https://h.example/mcp");
    EXPECT_EQ(resource(http_server("a", "not a url")).error().render(), "invalid MCP server URL");
    // A stdio server has no URL, so there is no address to bind a credential to.
    McpServer local{"l", McpTransport{McpTransport::Stdio{"node", {}, {}, std::nullopt}}};
    EXPECT_EQ(resource(local).error().render(),
              "only HTTP MCP servers support authentication; use --env for local servers");
}

TEST_F(Saved, CredentialOfAnotherAddressIsRefused) {
    auto server = http_server("demo", "https://mcp.example/v2");
    server.credential = McpCredential{McpCredential::Bearer{"https://mcp.example/v1", "tok"}};
    EXPECT_EQ(apply(server).error().render(),
              "the server URL changed since authentication; run `korvel mcp auth demo` to "
              "authenticate");

    // A change that normalises to the same address keeps the credential.
    server = http_server("demo", "https://MCP.example:443/v1");
    server.credential = McpCredential{McpCredential::Bearer{"https://mcp.example/v1", "tok"}};
    // apply takes the server by reference and may change it, so a copy is kept to show that this
    // call did not.
    const auto before = server;
    ASSERT_TRUE(apply(server));
    EXPECT_EQ(server, before);
}

TEST_F(Saved, ExpiringTokenIsRefreshedAndSavedWithOnlyTheCredentialReplaced) {
    // Thirty seconds is inside the 60 second window, so the token is renewed although it has not
    // yet run out.
    auto server = protected_server(in(30s));
    // The record must exist first: the test expects the renewed credential to be written into it.
    ASSERT_TRUE(store_->create_mcp_server(server).value());
    ASSERT_TRUE(apply(server)) << "refresh";

    EXPECT_EQ(fake_.seen().refresh_grants, 1);
    const auto& renewed = std::get<McpOAuth>(server.credential->kind);
    EXPECT_EQ(renewed.access_token, "access-Tok3n");
    const auto saved = stored("demo");
    // The transport is compared as a whole, then the header by itself, to show that saving the
    // token did not rewrite the rest of the record.
    EXPECT_EQ(saved.transport, server.transport);
    EXPECT_EQ(std::get<McpTransport::Http>(saved.transport.kind).headers.at("X-Api-Key"), "s3cret");
    EXPECT_EQ(std::get<McpOAuth>(saved.credential->kind).access_token, "access-Tok3n");

    const auto lock = root_ / "data" / "korvel" / "mcp-refresh.lock";
    ASSERT_TRUE(fs::exists(lock));
    // The mask leaves just the nine permission bits, which must come to 0600: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A far expiry costs no request.
    ASSERT_TRUE(apply(server));
    // The count stays at 1 because apply put the renewed expiry into `server` during the first
    // call.
    EXPECT_EQ(fake_.seen().refresh_grants, 1);
}

TEST_F(Saved, TokenRefreshedByAnotherProcessIsTakenOver) {
    // Plays the part of another process: the store already holds a token good for an hour.
    auto fresh = protected_server(in(3600s));
    std::get<McpOAuth>(fresh.credential->kind).access_token = "theirs";
    ASSERT_TRUE(store_->create_mcp_server(fresh).value());

    // The caller's copy has expired while the stored one has not. apply must adopt the stored
    // token, which the zero grant count and the value "theirs" confirm together.
    auto stale = protected_server(in(-10s));
    ASSERT_TRUE(apply(stale));
    EXPECT_EQ(fake_.seen().refresh_grants, 0);
    EXPECT_EQ(std::get<McpOAuth>(stale.credential->kind).access_token, "theirs");
}

TEST_F(Saved, ConcurrentRefreshesMakeOneRequest) {
    const auto server = protected_server(in(-10s));
    ASSERT_TRUE(store_->create_mcp_server(server).value());
    std::vector<std::thread> threads;
    // Atomic because four threads may count at once; it is read after they have been joined.
    std::atomic<int> failures = 0;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Each thread works on its own copy, since apply writes the new credential into its
            // argument.
            auto copy = server;
            if (!apply(copy)) ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    // One thread makes the request and the other three have to end up with its result. A count of
    // 4 would mean that each had refreshed for itself.
    EXPECT_EQ(fake_.seen().refresh_grants, 1);
}

TEST_F(Saved, FailedRefreshKeepsTheStoredCredential) {
    const auto server = protected_server(in(-10s));
    ASSERT_TRUE(store_->create_mcp_server(server).value());
    // The answer of a server that no longer accepts the refresh token: status 400 with an OAuth
    // error object.
    fake_.token_answer = oauth_fake::AuthorizationServer::Answer{400, {{"error", "invalid_grant"}}};
    auto copy = server;
    const auto failure = apply(copy).error().render();
    EXPECT_THAT(failure, ::testing::EndsWith("; run `korvel mcp auth demo` to authenticate"));
    // The message may reach a terminal or a log, so the refresh token must not appear in it.
    EXPECT_THAT(failure, ::testing::Not(::testing::HasSubstr("refresh-Tok3n")));
    // The whole record must equal the original: a failed refresh neither clears the credential nor
    // marks it.
    EXPECT_EQ(stored("demo"), server);
}

TEST_F(Saved, UnusableServersAreLeftOutWithWarnings) {
    auto moved = http_server("moved", "https://mcp.example/new");
    moved.credential = McpCredential{McpCredential::Bearer{"https://mcp.example/old", "tok"}};
    // A credential on a stdio server makes it unusable, whereas "plain" has none and passes
    // through untouched.
    McpServer local{"local", McpTransport{McpTransport::Stdio{"node", {}, {}, std::nullopt}}};
    local.credential = McpCredential{McpCredential::Bearer{"https://x/", "tok"}};
    for (const auto& server : {http_server("plain", "https://mcp.example/"), moved, local})
        ASSERT_TRUE(store_->create_mcp_server(server).value());

    std::vector<std::string> warnings;
    // The call as a whole succeeds even though two of the three servers are rejected; the reasons
    // come back through `warnings`.
    auto config = korvel::mcp::saved(warnings).value();
    ASSERT_EQ(config.servers().size(), 1u);
    EXPECT_EQ(config.servers().front().name, "plain");
    // Compared without regard to order, so the test does not depend on the order in which the
    // store lists servers.
    EXPECT_THAT(warnings,
                ::testing::UnorderedElementsAre(
                    "MCP server `moved`: the server URL changed since authentication; run "
                    "`korvel mcp auth moved` to authenticate",
                    "MCP server `local`: only HTTP MCP servers support authentication; use "
                    "--env for local servers"));
}

}  // namespace
