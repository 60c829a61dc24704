/*
 * Tests how account names are checked, where accounts keep their folders and how each kind of
 * provider tells whether an account is logged in. The fixtures build on Backed, whose store and
 * root folder the tests fill before they ask; use_backing swaps in sources that fail. An external
 * provider with recording hooks shows when an account asks its provider and when it answers by
 * itself. The last test does without Backed and points the data folders elsewhere through
 * environment variables.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bin/provider/account.hpp"
#include "bin/provider/backing.hpp"
#include "bin/provider/model.hpp"
#include "bin/provider/tests/support.hpp"
#include "bin/store/shared.hpp"
#include "platform/env.hpp"
#include "providers/claude/src/claude.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel::provider;
using korvel::provider::account::Account;
using korvel::provider::testing::Backed;

// Starts with the backtick that closes the quoted name, so a test only puts the name in front.
const std::string bad_name_tail =
    "` (expected at most 64 letters, digits, `.`, `_`, or `-`, starting with a letter or a "
    "digit)";

Account named(std::string_view text) {
    auto account = parse_account(text);
    // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The result is dereferenced either way, so pass only texts that parse.
    EXPECT_TRUE(account) << text;
    return *account;
}

fs::perms bits(const fs::path& path) {
    // The mask drops the setuid, setgid and sticky bits, so a setgid bit inherited from a parent
    // folder does not upset the comparison.
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(AccountName, Validation) {
    // Covers the limit itself, 64 characters, and a name that starts with a digit.
    for (std::string name :
         {std::string("a"), std::string("W0rk.home_2-x"), std::string("9"), std::string(64, 'a')})
        EXPECT_TRUE(account::validate(name)) << name;
    // One character over the limit, an empty name, three wrong first characters, then characters
    // not allowed inside. The bytes `\xc3\xa9` are an accented letter in UTF-8 and show that only
    // ASCII letters count.
    for (std::string name :
         {std::string(65, 'a'), std::string(), std::string(".work"), std::string("_work"),
          std::string("-work"), std::string("my work"), std::string("a@b"),
          std::string("caf\xc3\xa9"), std::string("a/b"), std::string("a\nb")}) {
        auto checked = account::validate(name);
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().message(), "invalid account name `" + name + bad_name_tail);
    }
}

TEST(AccountName, IdentifiersAndEquality) {
    EXPECT_EQ(account::qualified("openai", std::nullopt), "openai");
    EXPECT_EQ(account::qualified("openai", "work"), "work@openai");
    auto work = named("work@anthropic");
    EXPECT_EQ(work.identifier(), "work@anthropic");
    EXPECT_EQ(work.login_arguments(), "--provider work@anthropic");
    EXPECT_EQ(named("anthropic").login_arguments(), "--provider anthropic");
    EXPECT_EQ(work, named("work@anthropic"));
    // Equality needs both parts: a different name and a different provider each make accounts
    // unequal.
    EXPECT_FALSE(work == named("anthropic"));
    EXPECT_FALSE(work == named("work@openai"));
}

TEST(AccountName, LocalProvidersHaveNoNamedAccounts) {
    const auto* lmstudio = *find("lmstudio");
    EXPECT_EQ(lmstudio->account("work").error().message(),
              "lmstudio: needs no login, so it has no accounts");
    // The name is checked before the kind of provider, so a malformed name gets the naming error
    // even where no name would be accepted.
    EXPECT_EQ(lmstudio->account("-x").error().message(),
              "invalid account name `-x" + bad_name_tail);
    EXPECT_TRUE(lmstudio->account(std::nullopt));
}

using AccountFolders = Backed;

TEST_F(AccountFolders, LiveNextToTheDatabase) {
    EXPECT_EQ(*account::accounts(), root / "accounts");
    EXPECT_EQ(*named("work@claude").directory(), root / "accounts" / "claude" / "work");
    // The star unwraps only the Result; what is compared is the optional inside. Of these
    // accounts, only the named one of an external provider has a folder.
    EXPECT_EQ(*named("claude").directory(), std::nullopt);
    EXPECT_EQ(*named("work@anthropic").directory(), std::nullopt);
    EXPECT_EQ(*named("ollama").directory(), std::nullopt);
}

TEST_F(AccountFolders, LocationErrors) {
    // The second entry of the backing supplies the database path. A bare `korvel.db` has no parent
    // part, so there is nowhere to put the accounts.
    use_backing({nullptr, [] { return core::Result<fs::path>("korvel.db"); }});
    EXPECT_EQ(account::accounts().error().message(), "the database has no directory");
    use_backing({nullptr, []() -> core::Result<fs::path> {
                     return core::fail("cannot locate the database because HOME is not set");
                 }});
    EXPECT_EQ(named("work@claude").directory().error().message(),
              "cannot locate the database because HOME is not set");
    EXPECT_EQ(named("work@claude").create_directory().error().message(),
              "cannot locate the database because HOME is not set");
    // Unlike the calls above, the listing answers a failed location with an empty list and no
    // error.
    EXPECT_TRUE(account::directories("claude").empty());
    EXPECT_EQ(*named("claude").directory(), std::nullopt) << "the default account has no folder";
}

TEST_F(AccountFolders, AreCreatedForTheOwnerOnly) {
    auto work = named("work@claude");
    // The answer tells whether this call made the folder: true here, false when it is there
    // already or the account has none.
    EXPECT_EQ(work.create_directory(), true);
    // The parents are made on the way and must be closed to others as well, so each level is
    // checked.
    for (auto folder : {root / "accounts", root / "accounts" / "claude", *(*work.directory())})
        EXPECT_EQ(bits(folder), fs::perms::owner_all) << folder;
    EXPECT_EQ(work.create_directory(), false) << "already there";
    EXPECT_EQ(named("claude").create_directory(), false) << "no folder to create";
    EXPECT_EQ(named("work@openai").create_directory(), false) << "no folder to create";
}

TEST_F(AccountFolders, AFolderReachedThroughALinkExists) {
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "accounts" / "claude");
    // A link to a folder counts as the folder, so nothing is created and the answer is false.
    fs::create_directory_symlink(root / "elsewhere", root / "accounts" / "claude" / "linked");
    EXPECT_EQ(named("linked@claude").create_directory(), false);
}

TEST_F(AccountFolders, CreationFailureNamesTheFolder) {
    // A plain file where a parent folder is needed makes the creation fail whatever rights the
    // user running the test has.
    std::ofstream(root / "accounts") << "not a folder";
    auto created = named("work@claude").create_directory();
    ASSERT_FALSE(created);
    auto prefix =
        fmt::format("cannot create {}: ", (root / "accounts" / "claude" / "work").string());
    // The system's reason differs between platforms, so the test compares the fixed prefix and
    // then only checks that something follows it.
    EXPECT_TRUE(created.error().message().starts_with(prefix)) << created.error().message();
    EXPECT_GT(created.error().message().size(), prefix.size()) << "with the system's reason";
}

TEST_F(AccountFolders, RemovalTakesEverythingInside) {
    auto work = named("work@claude");
    ASSERT_TRUE(work.create_directory());
    // The first star unwraps the Result, the second the optional folder.
    auto folder = *(*work.directory());
    fs::create_directories(folder / "nested");
    // A file inside a nested folder makes sure that the removal is recursive.
    std::ofstream(folder / "nested" / ".credentials.json") << "{}";
    EXPECT_TRUE(work.remove_directory());
    EXPECT_FALSE(fs::exists(folder));
    // Only the account's own folder goes; the provider's folder above it stays for other accounts.
    EXPECT_TRUE(fs::exists(root / "accounts" / "claude"));
    EXPECT_TRUE(work.remove_directory()) << "nothing left to remove";
    EXPECT_TRUE(named("claude").remove_directory()) << "no folder";
}

TEST_F(AccountFolders, RemovingALinkedFolderKeepsItsTarget) {
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "elsewhere" / "keep") << "x";
    fs::create_directories(root / "accounts" / "claude");
    fs::create_directory_symlink(root / "elsewhere", root / "accounts" / "claude" / "linked");
    EXPECT_TRUE(named("linked@claude").remove_directory());
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "accounts" / "claude" / "linked")));
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep"));
}

TEST_F(AccountFolders, OnlyValidFoldersAreAccounts) {
    auto claude = root / "accounts" / "claude";
    // Created out of order and mixed with names that validate refuses, so the result shows both
    // the filter and the sorting.
    for (std::string name : {"work", "B", "a.b", "home", "-work", "my work", ".hidden",
                             "caf\xc3\xa9", "bad\xff", "a@b"})
        fs::create_directories(claude / name);
    fs::create_directories(claude / std::string(65, 'x'));
    // A plain file and a link have valid names but are left out of the listing, although
    // create_directory accepts a linked folder as existing.
    std::ofstream(claude / "file") << "x";
    fs::create_directories(root / "target");
    fs::create_directory_symlink(root / "target", claude / "linked");
    // A folder under another provider must not turn up in claude's list.
    fs::create_directories(root / "accounts" / "other" / "elsewhere");
    // The order is by byte value, so the capital `B` comes before `a.b`.
    EXPECT_EQ(account::directories("claude"),
              (std::vector<std::string>{"B", "a.b", "home", "work"}));
    EXPECT_TRUE(account::directories("openai").empty()) << "no folder at all";
}

using Configured = Backed;

TEST_F(Configured, StoredAccountsAreLoggedInWithASavedCredential) {
    // Only `work` is logged in at anthropic; the checks below show that this configures neither
    // the default account nor `home`.
    store->login("anthropic", "work");
    store->login("openai", std::nullopt);
    EXPECT_EQ(named("work@anthropic").is_configured(), true);
    EXPECT_EQ(named("anthropic").is_configured(), false);
    EXPECT_EQ(named("openai").is_configured(), true);
    EXPECT_TRUE(named("openai").require_configured());
    // The message holds a command for exactly this account, with its name when it has one.
    EXPECT_EQ(named("home@anthropic").require_configured().error().message(),
              "home@anthropic: not logged in (run `korvel auth login --provider home@anthropic`)");
    EXPECT_EQ(named("anthropic").require_configured().error().message(),
              "anthropic: not logged in (run `korvel auth login --provider anthropic`)");
}

TEST_F(Configured, StoreFailuresAreTheStoresText) {
    // Makes reads of the store fail with this text, which must arrive unchanged and without the
    // account's name in front.
    store->fail_reads = "the database: disk I/O error";
    EXPECT_EQ(named("work@anthropic").is_configured().error().message(),
              "the database: disk I/O error");
    // A store that cannot be read must not be reported as a missing login.
    EXPECT_EQ(named("work@anthropic").require_configured().error().message(),
              "the database: disk I/O error");
    EXPECT_EQ((*find("anthropic"))->known_accounts().error().message(),
              "the database: disk I/O error");
    // Here the store cannot even be obtained. The path source is null, as these stored accounts
    // need no folder.
    use_backing({[]() -> core::Result<std::shared_ptr<core::store::Store>> {
                     return core::fail("cannot locate the database because HOME is not set");
                 },
                 nullptr});
    EXPECT_EQ(named("anthropic").is_configured().error().message(),
              "cannot locate the database because HOME is not set");
    EXPECT_EQ(named("anthropic").create().error().message(),
              "cannot locate the database because HOME is not set");
}

TEST_F(Configured, StoppedServers) {
    EXPECT_EQ(named("ollama").require_configured().error().message(),
              "ollama: the server is not running (start it with `ollama serve`)");
    // An empty base URL answers without asking any server that may run on this machine.
    auto base = platform::env::get("LMSTUDIO_BASE_URL");
    platform::env::set("LMSTUDIO_BASE_URL", "");
    EXPECT_EQ(named("lmstudio").require_configured().error().message(),
              "lmstudio: the server is not running (start it with `lms server start`)");
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that follow.
    platform::env::set("LMSTUDIO_BASE_URL", base);
    EXPECT_EQ(named("claude").require_configured().error().message(),
              "claude: not logged in (run `korvel auth login --provider claude`)");
}

TEST_F(Configured, KnownAccountsFollowTheirKind) {
    // The logins are made out of order, so the expected lists cannot merely repeat the order of
    // insertion.
    store->login("openai", "b");
    store->login("anthropic", "work");
    store->login("openai", std::nullopt);
    store->login("openai", "a");
    fs::create_directories(root / "accounts" / "claude" / "work");
    fs::create_directories(root / "accounts" / "claude" / "home");
    auto identifiers = [](std::string_view provider) {
        auto known = (*find(provider))->known_accounts();
        EXPECT_TRUE(known) << provider;
        std::vector<std::string> ids;
        for (const auto& account : *known)
            ids.push_back(account.identifier());
        return ids;
    };
    EXPECT_EQ(identifiers("openai"), (std::vector<std::string>{"openai", "a@openai", "b@openai"}))
        << "in the store's order";
    // The default account of an external provider is known even without a login, and the names of
    // the folders follow it in sorted order.
    EXPECT_EQ(identifiers("claude"),
              (std::vector<std::string>{"claude", "home@claude", "work@claude"}));
    // A local provider has just its default account, while a stored one without credentials, like
    // xai, has none.
    EXPECT_EQ(identifiers("ollama"), (std::vector<std::string>{"ollama"}));
    EXPECT_EQ(identifiers("xai"), (std::vector<std::string>{}));

    // The three known openai accounts each have a credential. Claude also has three known
    // accounts, but being known is not being logged in, so none remains.
    EXPECT_EQ((*find("openai"))->accounts()->size(), 3u);
    EXPECT_EQ((*find("claude"))->accounts()->size(), 0u) << "nobody is logged in to claude";
    EXPECT_EQ((*find("openai"))->is_available(), true);
    EXPECT_EQ((*find("xai"))->is_available(), false);
}

TEST_F(Configured, CreatingGoesThroughTheRegistry) {
    store->login("google", "work");
    auto provider = named("work@google").connect();
    ASSERT_TRUE(provider);
    // The label comes from Google's provider, which shows that the registry entry's own create
    // function ran.
    EXPECT_EQ((*provider)->login_methods().at(0).label, "Gemini API key");
    // connect checks the login first, so openai without a credential gives the advice to log in
    // and no provider. list_models below passes through the same kind of check.
    EXPECT_EQ(named("openai").connect().error().message(),
              "openai: not logged in (run `korvel auth login --provider openai`)");
    EXPECT_EQ(named("ollama").list_models().error().message(),
              "ollama: the server is not running (start it with `ollama serve`)");
}

// An external provider with hooks of the test's own, to see how accounts use them.
struct Hooks {
    // The registry's hooks are plain function pointers and cannot carry state, so it is static and
    // SetUp has to reset it before each test.
    static inline std::atomic<int> checks = 0;
    static inline std::atomic<bool> logged_in = true;
    static inline std::optional<std::string> failure;
    static inline std::vector<Folder> folders;

    static Created create(const Folder& folder) {
        // Both hooks record the folder before they may fail, so failing calls show up in the list
        // too.
        folders.push_back(folder);
        if (failure) return std::unexpected(ProviderError::Config{*failure});
        // A real provider object stands in as the result; the tests only look at whether it was
        // created.
        return std::make_unique<claude::Claude>(*claude::config::Config::configured("claude"));
    }
    static std::expected<bool, ProviderError> is_configured(const Folder& folder) {
        // Counts each question put to the provider, which is how the tests tell a kept answer from
        // a fresh one.
        ++checks;
        folders.push_back(folder);
        if (failure) return std::unexpected(ProviderError::Transport{*failure});
        return logged_in.load();
    }
    static std::expected<void, ProviderError> authenticate(bool, const Folder&) { return {}; }
};

class External : public Backed {
  protected:
    void SetUp() override {
        Backed::SetUp();
        Hooks::checks = 0;
        Hooks::logged_in = true;
        Hooks::failure.reset();
        Hooks::folders.clear();
        // The logged-in cache is process-wide.
        Account(provider, std::nullopt).forget_login();
        // Both names used below must be forgotten, or a positive answer kept from an earlier test
        // would keep the hook from being called.
        Account(provider, "work").forget_login();
    }
    // `external` is not in the registry, so accounts are built directly on this entry and not
    // through parse_account. The kind is qualified because the fixture has the same name.
    Provider provider{"external", korvel::provider::External{Hooks::create, Hooks::is_configured,
                                                             Hooks::authenticate}};
    fs::path folder(std::string_view name) { return root / "accounts" / "external" / name; }
};

TEST_F(External, ANamedAccountWithoutItsFolderIsNotAsked) {
    Account work(provider, "work");
    EXPECT_EQ(work.is_configured(), false);
    // Without a folder the account answers false by itself, and the hook has not run.
    EXPECT_EQ(Hooks::checks, 0);
    ASSERT_TRUE(work.create_directory());
    EXPECT_EQ(work.is_configured(), true);
    // After the folder exists, the hook is asked exactly once, and with that folder.
    EXPECT_EQ(Hooks::folders, (std::vector<Folder>{folder("work")}));
}

TEST_F(External, APositiveAnswerIsKeptUntilForgotten) {
    Account account(provider, std::nullopt);
    EXPECT_EQ(account.is_configured(), true);
    // The default account passes no folder to the hook.
    EXPECT_EQ(Hooks::folders, (std::vector<Folder>{std::nullopt}));
    Hooks::logged_in = false;
    // The hook would now say false, but the earlier true is still returned and the count stays at
    // 1.
    EXPECT_EQ(account.is_configured(), true) << "kept";
    EXPECT_EQ(Hooks::checks, 1);
    account.forget_login();
    EXPECT_EQ(account.is_configured(), false) << "asked again";
    EXPECT_EQ(account.is_configured(), false);
    // One question before the answer was forgotten and two after it make 3; a kept false would
    // have stopped at 2.
    EXPECT_EQ(Hooks::checks, 3) << "a negative answer is not kept";
    Hooks::logged_in = true;
    EXPECT_EQ(account.is_configured(), true) << "a login made meanwhile is seen";
}

TEST_F(External, HookFailuresNameTheAccount) {
    Account work(provider, "work");
    // The folder has to exist first, or is_configured would return false without reaching the
    // failing hook.
    ASSERT_TRUE(work.create_directory());
    Hooks::failure = "cannot read the login";
    // The hook's text gets the account's identifier in front, whereas store failures are passed on
    // as they are.
    EXPECT_EQ(work.is_configured().error().message(), "work@external: cannot read the login");
    EXPECT_EQ(work.create().error().message(), "work@external: cannot read the login");
    Hooks::failure.reset();
    // The two failing calls above recorded their folders, so the list is emptied before the one
    // call that matters.
    Hooks::folders.clear();
    EXPECT_TRUE(work.create());
    // A single entry shows that create calls only the create hook; a login check would have
    // recorded the folder a second time.
    EXPECT_EQ(Hooks::folders, (std::vector<Folder>{folder("work")}));
}

}  // namespace

namespace {

// Without a backing of its own the program's shared store and data folder serve.
TEST(DefaultBacking, IsTheProgramsDataFolderAndSharedStore) {
    // The random suffix keeps test runs at the same time out of each other's folders.
    auto root = fs::temp_directory_path() /
                ("korvel-provider-default-" + std::to_string(std::random_device{}()));
    auto data = platform::env::get("XDG_DATA_HOME");
    auto config = platform::env::get("XDG_CONFIG_HOME");
    // Both variables are set before the first call that looks up a path, so the accounts folder
    // and the store lie under the temporary root.
    platform::env::set("XDG_DATA_HOME", (root / "data").string());
    platform::env::set("XDG_CONFIG_HOME", (root / "config").string());

    EXPECT_EQ(*account::accounts(), root / "data" / "korvel" / "accounts");
    EXPECT_EQ(named("work@anthropic").is_configured(), false);
    auto store = shared_store();
    ASSERT_TRUE(store);
    // This compares shared pointers, which are equal only when both lead to the same store object.
    EXPECT_EQ(*store, *korvel::store::shared()) << "the one shared store";

    // The old values go back before the folder is removed, so later tests do not inherit a path
    // that no longer exists.
    platform::env::set("XDG_DATA_HOME", data);
    platform::env::set("XDG_CONFIG_HOME", config);
    fs::remove_all(root);
}

}  // namespace
