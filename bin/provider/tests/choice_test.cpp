/*
 * Exercises how an account and model are picked: listing the configured accounts, recalling the
 * remembered selection, choosing a default, resuming a session's model, and saving a new
 * selection. Most tests drive the fixture's `store` with logins, remembered selections or forced
 * read and write failures, then call a function whose result depends on that same state. The order
 * of those store calls is therefore part of each test. Errors are compared by message text, so
 * rewording one in the code breaks a test here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/provider/choice.hpp"
#include "bin/provider/tests/support.hpp"

namespace {

using namespace korvel::provider;
using core::provider::ModelInfo;
using core::store::settings::SelectedModel;
using korvel::provider::testing::Backed;

// Follows the quoted provider name in the unknown-provider message. The list is part of the
// compared text, so adding or removing a provider means editing it here.
const std::string unknown_tail =
    " (available: anthropic, claude, deepseek, google, kimi, lmstudio, ollama, openai, "
    "openrouter, xai)";

// Keeps the order of the accounts, so comparing the result also checks how they were sorted.
std::vector<std::string> identifiers(const std::vector<account::Account>& accounts) {
    std::vector<std::string> ids;
    for (const auto& account : accounts)
        ids.push_back(account.identifier());
    return ids;
}

using Choice = Backed;

TEST_F(Choice, ConfiguredAccountsInRegistryOrder) {
    // With no login at all the result is an error, not an empty list.
    EXPECT_EQ(configured().error().message(),
              "no provider is configured (log in with `korvel auth login`)");
    // Logged in deliberately out of order: the result must group by provider and put the unnamed
    // `anthropic` account ahead of `work@anthropic`, although `work` was added first.
    store->login("xai", std::nullopt);
    store->login("anthropic", "work");
    store->login("openai", std::nullopt);
    store->login("anthropic", std::nullopt);
    EXPECT_EQ(identifiers(*configured()),
              (std::vector<std::string>{"anthropic", "work@anthropic", "openai", "xai"}));
    // The logins above are still there, so this shows that a failed read is reported in the
    // store's words and not as "no provider is configured".
    store->fail_reads = "the database: locked";
    EXPECT_EQ(configured().error().message(), "the database: locked");
}

TEST_F(Choice, LastModel) {
    // An empty memory is a success holding no value, which callers can tell apart from the error
    // checked at the end of this test.
    EXPECT_EQ(*last_model(), std::nullopt) << "nothing remembered";

    store->remember(SelectedModel{"openai", "work", "gpt", "high", true});
    auto last = *last_model();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->account.identifier(), "work@openai");
    EXPECT_EQ(last->model, (ModelInfo{.name = "gpt", .variant = "high", .fast = true}));

    // Remembered values that no longer make sense are passed over silently.
    for (auto bad : {SelectedModel{"gone", std::nullopt, "m", "v", false},
                     SelectedModel{"openai", "-bad", "m", "v", false},
                     SelectedModel{"ollama", "work", "m", "v", false}}) {
        // Each entry fails for a different reason: `gone` is not a known provider, `-bad` starts
        // with a character that account names may not start with, and `ollama` takes no accounts.
        // The call itself still succeeds, so the outer result can be dereferenced.
        store->remember(bad);
        EXPECT_EQ(*last_model(), std::nullopt) << bad.provider;
    }

    // Unlike a senseless value, a store that cannot be read does surface as an error.
    store->fail_reads = "the database: locked";
    EXPECT_EQ(last_model().error().message(), "the database: locked");
}

TEST_F(Choice, DefaultModelPrefersTheRememberedOneWhenLoggedIn) {
    store->login("anthropic", "work");
    store->remember(SelectedModel{"anthropic", "work", "opus", "high", false});
    auto chosen = default_model();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->account.identifier(), "work@anthropic");
    EXPECT_EQ(chosen->model.name, "opus");
}

TEST_F(Choice, DefaultModelWithoutALoggedInAccount) {
    // The same selection as in the previous test but without the login: being remembered is not
    // enough to make an account usable.
    store->remember(SelectedModel{"anthropic", "work", "opus", "high", false});
    EXPECT_EQ(default_model().error().message(),
              "no provider is configured (log in with `korvel auth login`)");
}

// A configured account is listed; a listing error ends the search at once.
TEST_F(Choice, DefaultModelListsTheConfiguredAccounts) {
    store->login("google", std::nullopt);
    store->login("kimi", std::nullopt);
    // Google is listed before kimi, so its failure is the one reported and kimi's never appears.
    // Only the start of the message is compared, leaving the rest of the connection error open.
    EXPECT_TRUE(default_model().error().message().starts_with(
        "google: Failed to connect to 127.0.0.1 port 9"))
        << "the first listing error ends the search";
}

TEST_F(Choice, ResumedInTheSessionsModel) {
    store->login("anthropic", "work");
    // Same provider but another model and variant, so the assertions can tell which parts come
    // from memory (the account) and which from the session (the model).
    store->remember(SelectedModel{"anthropic", "work", "other", "low", false});
    // The context window is set so that the equality below fails if the record is rebuilt from
    // name and variant alone.
    ModelInfo own{.name = "opus", .variant = "high", .context_window = 200000};
    auto resumed = resumed_model("anthropic", own);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->account.identifier(), "work@anthropic") << "the remembered account";
    EXPECT_EQ(resumed->model, own) << "the session's model, unchanged";
    EXPECT_EQ(resumed->reason, std::nullopt);
}

TEST_F(Choice, ResumedWithTheDefaultAccountWhenAnotherProviderIsRemembered) {
    store->login("anthropic", std::nullopt);
    // The remembered `work` belongs to openai and must not be carried over to anthropic, where
    // only the unnamed account is logged in.
    store->remember(SelectedModel{"openai", "work", "gpt", "low", false});
    auto resumed = resumed_model("anthropic", {.name = "opus", .variant = "high"});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->account.identifier(), "anthropic");
    EXPECT_EQ(resumed->reason, std::nullopt);
}

TEST_F(Choice, ResumedElsewhereGivesTheReason) {
    // The fallback needs both this login and the remembered selection: together they make
    // `openai/gpt:low` the default that each case below ends up with.
    store->login("openai", std::nullopt);
    store->remember(SelectedModel{"openai", std::nullopt, "gpt", "low", false});
    struct Case {
        std::string provider;
        std::string reason;
    };
    // Three ways for the session's provider to be unusable: not known at all, known but without a
    // login, and needing no login but with its server down.
    const Case cases[] = {
        {"gone", "unknown provider `gone`" + unknown_tail},
        {"anthropic", "anthropic: not logged in (run `korvel auth login --provider anthropic`)"},
        {"ollama", "ollama: the server is not running (start it with `ollama serve`)"},
    };
    for (const auto& c : cases) {
        auto resumed = resumed_model(c.provider, {.name = "m", .variant = "v"});
        ASSERT_TRUE(resumed) << c.provider;
        EXPECT_EQ(resumed->account.identifier(), "openai");
        EXPECT_EQ(resumed->model.name, "gpt");
        EXPECT_EQ(resumed->reason, c.reason);
        // The notice joins the reason and the full identifier of the replacement, so the variant
        // `low` comes from the remembered selection and not from the session's `v`.
        EXPECT_EQ(fallback(resumed->account, resumed->model, *resumed->reason),
                  c.reason + "; continuing with `openai/gpt:low`");
    }
}

TEST_F(Choice, ResumedWithABadRememberedAccount) {
    // The provider matches the session's, so the remembered `work` is tried with ollama, which
    // takes no accounts. That error wins over the one about the server not running. The same bad
    // selection is passed over as a default, which leaves no fallback.
    store->remember(SelectedModel{"ollama", "work", "llama", "q4", false});
    auto resumed = resumed_model("ollama", {.name = "m", .variant = "v"});
    ASSERT_FALSE(resumed) << "nothing to fall back to";
    EXPECT_EQ(resumed.error().message(), "ollama: needs no login, so it has no accounts");
}

TEST_F(Choice, ResumedFailsWithItsOwnReason) {
    // Both the session's provider and the default fail here, and the first failure is the one
    // returned, since it names the provider the user asked for.
    auto resumed = resumed_model("anthropic", {.name = "opus", .variant = "high"});
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().message(),
              "anthropic: not logged in (run `korvel auth login --provider anthropic`)")
        << "not the default model's message";
}

TEST_F(Choice, ResumedTreatsAStoreErrorAsNothingRemembered) {
    // `last_model` returns this read error, but resuming drops it and goes on with ollama's
    // unnamed account, so the message is about the server and the database is not mentioned.
    store->fail_reads = "the database: locked";
    auto resumed = resumed_model("ollama", {.name = "m", .variant = "v"});
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().message(),
              "ollama: the server is not running (start it with `ollama serve`)");
}

TEST(Described, TakesTheListingsRecord) {
    ModelInfo asked{.name = "gpt", .variant = "high", .fast = true};
    ModelInfo listed{.name = "gpt",
                     .variant = "high",
                     .context_window = 400000,
                     .max_output_tokens = 128000,
                     .fast_mode = true};
    // The expected merge: limits and `fast_mode` from the listing, the `fast` choice from the
    // request.
    auto with_fast = listed;
    with_fast.fast = true;
    EXPECT_EQ(described(asked, listed), with_fast);
    // The request still asks for `fast`, but a model without fast mode cannot take it, so the
    // listed record comes back with `fast` off.
    listed.fast_mode = false;
    EXPECT_EQ(described(asked, listed), listed) << "no fast mode to select";
    // With no listed record there is nothing to check against, so the request is kept whole,
    // including its `fast` flag.
    EXPECT_EQ(described(asked, std::nullopt), asked);
    asked.fast = false;
    // Support for fast mode alone must not switch it on; the request has to ask for it.
    listed.fast_mode = true;
    EXPECT_EQ(described(asked, listed), listed);
}

TEST_F(Choice, DescribeKeepsTheRecordWhenTheListingFails) {
    ModelInfo asked{.name = "opus", .variant = "high", .fast = true};
    // `describe` returns a plain record and has no error to hand back, so both failures, before
    // and after the login, must yield the input unchanged.
    EXPECT_EQ(describe(*parse_account("anthropic"), asked), asked) << "not logged in";
    store->login("anthropic", std::nullopt);
    EXPECT_EQ(describe(*parse_account("anthropic"), asked), asked) << "the listing fails";
}

TEST_F(Choice, RememberStoresTheSelection) {
    auto work = *parse_account("work@openai");
    // The context window has no place in a `SelectedModel`, so it is left out of the stored
    // selection.
    ModelInfo model{.name = "gpt", .variant = "high", .context_window = 1, .fast = true};
    EXPECT_EQ(selected(work, model), (SelectedModel{"openai", "work", "gpt", "high", true}));
    // The unnamed account is stored as no account at all.
    EXPECT_EQ(selected(*parse_account("openai"), model).account, std::nullopt);

    ASSERT_TRUE(remember(work, model));
    EXPECT_EQ(store->remembered(), (SelectedModel{"openai", "work", "gpt", "high", true}));
    // Reading back through `last_model` checks that what `remember` writes is also accepted as a
    // valid selection.
    auto last = *last_model();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->account, work);

    store->fail_writes = "the database: read-only";
    EXPECT_EQ(remember(work, model).error().message(), "the database: read-only");
    // Writes are still set to fail, yet the read error is the one reported: `remember` reads the
    // store before it writes.
    store->fail_reads = "the database: locked";
    EXPECT_EQ(remember(work, model).error().message(), "the database: locked");
}

}  // namespace
