// The stored JSON records of credentials and settings, read and written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "stores/local/credentials.hpp"
#include "stores/local/schema.hpp"
#include "stores/local/settings.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::provider::Credential;
using core::store::settings::SelectedModel;
using local::testing::sqlite3;
using local::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives each test its own folder, database file and key file, so no rows or keys pass from one
// test to another. The order of the members matters: `path_` and `sealer_` are built from `dir_`,
// and `db_` comes last, so the connection is destroyed before the folder that holds its file.
class Records : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(std::move(*local::sqlite::Connection::open(path_.string())));
        ASSERT_TRUE(local::schema::migrate(*db_, *sealer_));
    }
    // Reaches the database by its file path and not through `db_`, so it sees what has been
    // committed. Columns come back joined by `|` and rows by line breaks, which the expected
    // strings rely on.
    std::string sql(const std::string& statements) { return sqlite3(path_, statements); }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "korvel.db";
    std::shared_ptr<local::seal::Sealer> sealer_ = local::seal::Sealer::in_file(dir_ / "seal.key");
    std::optional<local::sqlite::Connection> db_;
};

TEST_F(Records, SettingsRoundTrip) {
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // a model is chosen. With no row stored, reading works and finds no model.
    auto none = local::settings::load(*db_);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // Saving no model still writes a row, holding an empty object, and that row loads just like a
    // missing one.
    ASSERT_TRUE(local::settings::save(*db_, std::nullopt));
    EXPECT_EQ(sql("SELECT id, settings FROM settings;"), "1|{}");
    EXPECT_FALSE(*local::settings::load(*db_));

    SelectedModel plain{"anthropic", {}, "claude", "default", false};
    ASSERT_TRUE(local::settings::save(*db_, plain));
    // The text is compared whole, so the order of the members counts. An absent account and a
    // false `fast` are left out and take those values again on loading.
    EXPECT_EQ(sql("SELECT settings FROM settings;"),
              R"({"model":{"provider":"anthropic","name":"claude","variant":"default"}})");
    EXPECT_EQ(*local::settings::load(*db_), plain);

    SelectedModel full{"openai", "work", "gpt", "high", true};
    ASSERT_TRUE(local::settings::save(*db_, full));
    // After three saves the count is still 1, because a save replaces the one row instead of
    // adding another.
    EXPECT_EQ(
        sql("SELECT count(*), settings FROM settings;"),
        R"(1|{"model":{"provider":"openai","account":"work","name":"gpt","variant":"high","fast":true}})");
    EXPECT_EQ(*local::settings::load(*db_), full);
}

// A save over a row that does not load fails with the very error that loading gives, and the row
// keeps its text. Overwriting it would destroy settings that could still be repaired by hand.
TEST_F(Records, SettingsThatDoNotReadAreNotReplaced) {
    SelectedModel plain{"anthropic", {}, "claude", "default", false};
    for (std::string damaged : {R"({"model":{"provider":"p"}})", "not json", R"({"model":1})"}) {
        SCOPED_TRACE(damaged);
        // REPLACE is needed from the second pass on, when the row with id 1 is already there.
        ASSERT_TRUE(
            db_->run("INSERT OR REPLACE INTO settings (id, settings) VALUES (1, ?1)", {damaged}));
        auto failure = local::settings::load(*db_).error().text();
        auto saved = local::settings::save(*db_, plain);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), failure);
        EXPECT_EQ(sql("SELECT settings FROM settings;"), damaged);
    }
}

TEST_F(Records, StoredSettingsAreReadLeniently) {
    struct Case {
        std::string text;
        std::string outcome;  // "none", a provider, or the error
    };
    // Unknown members are skipped, while a known member of the wrong type, a repeated one or a
    // missing required one is an error. Columns count from 1 and mark where the reader stood: for
    // the missing `variant`, 36 is the closing brace of the inner object; for `"yes"`, 62 is its
    // closing quote; for the repeated `model`, 21 is the closing quote of the second name.
    std::vector<Case> cases = {
        {"{}", "none"},
        {R"({"model":null})", "none"},
        {"[]", "none"},
        {R"({"model":{"provider":"p","name":"n","variant":"v","extra":[1]},"other":2})", "p"},
        {R"({"model":{"provider":"p","name":"n"}})",
         "invalid settings: missing field `variant` at line 1 column 36"},
        {R"({"model":{"provider":"p","name":"n","variant":"v","fast":"yes"}})",
         "invalid settings: invalid type: string \"yes\", expected a boolean at line 1 column 62"},
        {R"({"model":{"provider":"p","name":"n","variant":"v","fast":null}})",
         "invalid settings: invalid type: null, expected a boolean at line 1 column 61"},
        {R"({} x)", "invalid settings: trailing characters at line 1 column 4"},
        {R"({"model":null,"model":null})",
         "invalid settings: duplicate field `model` at line 1 column 21"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            db_->run("INSERT OR REPLACE INTO settings (id, settings) VALUES (1, ?1)", {c.text}));
        auto model = local::settings::load(*db_);
        // Folds the three possible results into one string: the error text if loading failed,
        // "none" if it found no model, otherwise the provider.
        std::string outcome = !model ? model.error().text() : !*model ? "none" : (*model)->provider;
        EXPECT_EQ(outcome, c.outcome) << c.text;
    }
}

TEST_F(Records, CredentialsAreSealedWithAPrivateKey) {
    ASSERT_TRUE(local::credentials::save(*db_, "anthropic", std::nullopt, std::nullopt,
                                         Credential::ApiToken{"sk-secret-token"}, *sealer_));
    // Looks at the raw column: the token must not be readable in it, and the `v1:` prefix is what
    // tells a sealed text from plain JSON.
    auto column = sql("SELECT credential FROM credentials;");
    EXPECT_THAT(column, Not(HasSubstr("sk-secret-token")));
    EXPECT_THAT(column, StartsWith("v1:"));
    auto key = dir_ / "seal.key";
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    // The mask drops the bits outside the ordinary permissions, and the comparison is exact: any
    // right for group or others, or an execute bit, fails the test.
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto listing = local::credentials::list(*db_, *sealer_);
    ASSERT_TRUE(listing);
    const auto& listed = listing->readable;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].provider, "anthropic");
    // An account and a method saved as nullopt come back as absent, not as empty strings.
    EXPECT_FALSE(listed[0].account);
    EXPECT_FALSE(listed[0].method);
    EXPECT_EQ(std::get<Credential::ApiToken>(listed[0].credential.kind).token, "sk-secret-token");

    // Another process (here: another sealer) finds the same key.
    auto other = local::seal::Sealer::in_file(key);
    auto loaded = local::credentials::load(*db_, "anthropic", std::nullopt, *other);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(std::get<Credential::ApiToken>((*loaded)->kind).token, "sk-secret-token");
}

TEST_F(Records, ASealedCredentialNeedsItsKey) {
    ASSERT_TRUE(local::credentials::save(*db_, "p", std::nullopt, std::nullopt,
                                         Credential::ApiToken{"t"}, *sealer_));
    // A sealer with a key of its own. The row is found and is well formed, so the failure comes
    // from opening the text, and the message names the provider.
    auto stranger = local::seal::Sealer::ephemeral();
    auto loaded = local::credentials::load(*db_, "p", std::nullopt, *stranger);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(),
              "invalid credential of `p`: the sealed text does not open with this user's seal "
              "key");
    // Keeps the `v1:` prefix, so the text is still taken as sealed, but `%` is not in the Base64
    // alphabet. Decoding fails even though the sealer holds the right key, and the message differs
    // from that of a wrong key.
    sql("UPDATE credentials SET credential = 'v1:%%%';");
    EXPECT_EQ(local::credentials::load(*db_, "p", std::nullopt, *sealer_).error().text(),
              "invalid credential of `p`: the sealed text is not valid Base64");
}

// The key is read only from a regular file of this user's, never through a link, never from a
// FIFO or device, and never more than a byte past its size.
TEST(SealKey, OnlyAPrivateRegularFileIsRead) {
    TempDir dir;
    auto good = dir / "good.key";
    local::testing::write_file(good, std::string(32, 'k'));
    struct Case {
        std::string name;
        std::function<bool(const std::filesystem::path&)> make;  // false: cannot be made here
        // The text that follows the quoted key path in the message, hence the leading colon or
        // space.
        std::string why;
    };
    // Returns a maker for a link to `target`. The inner lambda copies the target, since the
    // parameter is gone when the maker runs. Creating a link does not need its target to exist,
    // which the dangling case uses.
    auto link_to = [](std::filesystem::path target) {
        return [target](const std::filesystem::path& key) {
            std::filesystem::create_symlink(target, key);
            return true;
        };
    };
    auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    std::vector<Case> cases = {
        {"a link to a good key", link_to(good), ": it is a symbolic link"},
        {"a link to /dev/zero", link_to("/dev/zero"), ": it is a symbolic link"},
        {"a dangling link", link_to(dir / "missing"), ": it is a symbolic link"},
        {"a folder",
         [](const std::filesystem::path& key) { return std::filesystem::create_directory(key); },
         ": it is not a regular file"},
        {"a FIFO",
         [&](const std::filesystem::path& key) {
             // Opening a FIFO for reading normally waits for a writer. There is none here, so a
             // reader that did not check the file type first could hang the test.
             return run("mkfifo " + local::testing::shell_quote(key.string()));
         },
         ": it is not a regular file"},
        {"another user's key",
         [&](const std::filesystem::path& key) {
             // The content and length are those of a good key, which leaves the owner as the one
             // reason to refuse it.
             local::testing::write_file(key, std::string(32, 'k'));
             // Only root can give a file away; elsewhere the case cannot be made.
             return run("chown 65534 " + local::testing::shell_quote(key.string()) +
                        " 2>/dev/null");
         },
         ": it belongs to another user"},
        {"a long key",
         [](const std::filesystem::path& key) {
             // 1 << 20 is 1,048,576 bytes, far more than the 32 expected.
             local::testing::write_file(key, std::string(1 << 20, 'k'));
             return true;
         },
         " is not 32 bytes long"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The files of earlier cases stay in the folder, so each case takes a name with its own
        // index.
        auto key = dir / ("seal-" + std::to_string(i) + ".key");
        if (!cases[i].make(key)) continue;
        // `in_file` hands back a sealer even for a key it cannot use; the failure shows up in the
        // result of `seal`.
        auto sealed = local::seal::Sealer::in_file(key)->seal("secret");
        ASSERT_FALSE(sealed);
        EXPECT_THAT(sealed.error().render(), HasSubstr("seal key `" + key.string() + "`"));
        EXPECT_THAT(sealed.error().render(), HasSubstr(cases[i].why));
    }
    // The good key itself still seals.
    EXPECT_TRUE(local::seal::Sealer::in_file(good)->seal("secret"));
}

// A credential that does not read is named by its member and the kinds found and expected;
// its strings, which may be secrets, never appear in the message.
TEST_F(Records, CredentialFaultsNameTheMemberNeverTheValue) {
    struct Case {
        std::string stored;
        std::string error;
    };
    // The secret is placed as a value, as a member name and inside a list, and none of these may
    // reach the message; a number such as `7` may. In the first three cases the column is the
    // closing brace of the whole object (60, 61, 54), in the last it is 28, the colon before the
    // list.
    std::vector<Case> cases = {
        {R"({"type":"oauth","access_token":"a","expires_at":"sk-secret"})",
         "expires_at: invalid type: string, expected u64 at line 1 column 60"},
        {R"({"type":"oauth","access_token":"sk-secret","refresh_token":7})",
         "refresh_token: invalid type: integer `7`, expected a string at line 1 column 61"},
        {R"({"type":"api_token","token":{"sk-secret":"sk-secret"}})",
         "token: invalid type: map, expected a string at line 1 column 54"},
        {R"({"token":"sk-secret","type":["sk-secret"]})",
         "type: invalid type: sequence, expected variant identifier at line 1 column 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Runs each text both plain and sealed. Sealing must not change the error or its column,
        // since the position refers to the opened JSON and not to the stored text.
        for (bool sealed : {false, true}) {
            auto stored = sealed ? *sealer_->seal(c.stored) : c.stored;
            // An empty account string is the stored form of no account, which is why loading with
            // nullopt finds this row. REPLACE overwrites the row of the pass before.
            ASSERT_TRUE(db_->run("INSERT OR REPLACE INTO credentials VALUES ('p', '', NULL, ?1)",
                                 {stored}));
            auto loaded = local::credentials::load(*db_, "p", std::nullopt, *sealer_);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().text(), "invalid credential of `p`: " + c.error);
        }
    }
}

TEST_F(Records, PlainRowsStillLoadAndAreSealedOnTheirNextSave) {
    // The first text starts with spaces, the second has its `type` last and an unknown `scope`;
    // both must load. The third has an unknown type, and its error is at column 16, the closing
    // quote of `bearer`.
    sql(R"(INSERT INTO credentials VALUES ('anthropic', '', 'api-key', '  {"type":"api_token","token":"old"}'),
  ('openai', 'work', NULL, '{"scope":"x","access_token":"a","type":"oauth"}'),
  ('bad', '', NULL, '{"type":"bearer","token":"t"}');)");
    auto old = local::credentials::load(*db_, "anthropic", std::nullopt, *sealer_);
    ASSERT_TRUE(old && *old);
    EXPECT_EQ(std::get<Credential::ApiToken>((*old)->kind).token, "old");
    auto oauth = local::credentials::load(*db_, "openai", "work", *sealer_);
    ASSERT_TRUE(oauth && *oauth);
    auto& tokens = std::get<Credential::OAuth>((*oauth)->kind);
    EXPECT_EQ(tokens.access_token, "a");
    EXPECT_FALSE(tokens.refresh_token);
    EXPECT_FALSE(tokens.expires_at);

    auto bad = local::credentials::load(*db_, "bad", std::nullopt, *sealer_);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(),
              "invalid credential of `bad`: type: unknown variant `bearer`, expected `api_token` "
              "or `oauth` at line 1 column 16");
    // One bad row hides no other: it is listed apart with the reason.
    auto listed = local::credentials::list(*db_, *sealer_);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->readable.size(), 2u);
    ASSERT_EQ(listed->unreadable.size(), 1u);
    EXPECT_EQ(listed->unreadable[0].provider, "bad");
    EXPECT_FALSE(listed->unreadable[0].account);
    // Listing and loading must explain a bad row in the same words.
    EXPECT_EQ(listed->unreadable[0].reason, bad.error().text());

    // The save passes no method, so the row keeps `api-key` while its plain credential gives way
    // to a sealed one.
    ASSERT_TRUE(local::credentials::save(*db_, "anthropic", std::nullopt, std::nullopt,
                                         Credential::ApiToken{"new"}, *sealer_));
    EXPECT_THAT(sql("SELECT method, credential FROM credentials WHERE provider = 'anthropic';"),
                StartsWith("api-key|v1:"));
}

TEST_F(Records, SavingReplacesTheCredentialAndKeepsAnEarlierMethod) {
    auto save = [&](std::optional<std::string> account, std::optional<std::string> method,
                    std::string token) {
        return local::credentials::save(*db_, "p", account, method, Credential::ApiToken{token},
                                        *sealer_);
    };
    ASSERT_TRUE(save(std::nullopt, "x", "1"));
    // A save without a method replaces the token but leaves the stored "x"; the later save with
    // "y" does replace it.
    ASSERT_TRUE(save(std::nullopt, std::nullopt, "2"));
    EXPECT_EQ(sql("SELECT count(*), method FROM credentials;"), "1|x");
    ASSERT_TRUE(save(std::nullopt, "y", "3"));
    ASSERT_TRUE(save("b", std::nullopt, "4"));
    ASSERT_TRUE(save("a", std::nullopt, "5"));
    // Accounts "b" and "a" were saved in that order but are listed sorted, and the entry without
    // an account comes first.
    auto listed = local::credentials::list(*db_, *sealer_)->readable;
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_FALSE(listed[0].account);
    EXPECT_EQ(listed[0].method, "y");
    EXPECT_EQ(std::get<Credential::ApiToken>(listed[0].credential.kind).token, "3");
    EXPECT_EQ(listed[1].account, "a");
    EXPECT_EQ(listed[2].account, "b");

    // The result tells whether a row was removed, so a second removal is a success that says
    // false. Loading the removed account is likewise no error but an empty result.
    EXPECT_EQ(local::credentials::remove(*db_, "p", "a"), true);
    EXPECT_EQ(local::credentials::remove(*db_, "p", "a"), false);
    auto missing = local::credentials::load(*db_, "p", "a", *sealer_);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(Records, OAuthExpiriesAreWholeSeconds) {
    using namespace std::chrono;
    // 1,700,000,000.9 seconds after the epoch. The stored form keeps whole seconds and drops the
    // rest, so 1,700,000,000 comes back.
    auto expiry = core::Time{} + seconds(1'700'000'000) + milliseconds(900);
    ASSERT_TRUE(local::credentials::save(*db_, "p", std::nullopt, std::nullopt,
                                         Credential::OAuth{"a", "r", expiry}, *sealer_));
    // Converts without the database to check the JSON itself: an absent refresh token and expiry
    // are left out rather than written as null.
    auto text = core::json::write_text(
        local::credentials::form, local::credentials::to_stored(Credential::OAuth{"a", {}, {}}));
    EXPECT_EQ(*text, R"({"type":"oauth","access_token":"a"})");
    // The stored expiry is unsigned. Five seconds before the epoch becomes 0; a plain conversion
    // of -5 would wrap to a huge number and make the token look valid for ages.
    auto early =
        local::credentials::to_stored(Credential::OAuth{"a", {}, core::Time{} - seconds(5)});
    EXPECT_EQ(std::get<local::credentials::OAuth>(early).expires_at, 0u);

    auto loaded = **local::credentials::load(*db_, "p", std::nullopt, *sealer_);
    auto& tokens = std::get<Credential::OAuth>(loaded.kind);
    EXPECT_EQ(tokens.refresh_token, "r");
    EXPECT_EQ(tokens.expires_at, core::Time{} + seconds(1'700'000'000));
}

}  // namespace
