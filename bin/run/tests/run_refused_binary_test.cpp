// `korvel run` against services that refuse the saved credential: the error says how to log in
// again, for every provider that korvel logs in to.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"
#include "providers/openai/tests/support.hpp"
#include "stores/local/local.hpp"

namespace {

using binary::Home;
using core::provider::Credential;
using namespace std::chrono_literals;

// A service that answers every request with one status.
struct Refusing {
    loopback::HttpServer server;
    // Both routes match any path, so whichever endpoint a provider's client calls first, by GET or
    // by POST, meets the refusal.
    explicit Refusing(int status) {
        // The status is captured by value because the handler runs long after the constructor's
        // parameter is gone.
        auto refuse = [status](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response,
                            {status, R"({"error":{"message":"invalid key","type":"auth"}})"});
        };
        server->Get(".*", refuse);
        server->Post(".*", refuse);
    }
};

// One row of the table that the tests go through; run() turns it into the `-m` argument and the
// environment of the binary.
struct Provider {
    // Serves three ends: the key the credential is saved under, the account part of `-m`, and the
    // name expected in the error.
    std::string id;
    std::string variable;  // its base-URL variable
    // Name and variant joined by a colon, as `-m` takes them after the slash.
    std::string model;
};

const std::vector<Provider> providers{
    {"anthropic", "ANTHROPIC_BASE_URL", "claude-test:default"},
    {"deepseek", "DEEPSEEK_BASE_URL", "deepseek-test:default"},
    {"google", "GOOGLE_BASE_URL", "gemini-test:default"},
    {"kimi", "KIMI_BASE_URL", "kimi-test:default"},
    {"openai", "OPENAI_BASE_URL", "gpt-test:low"},
    {"openrouter", "OPENROUTER_BASE_URL", "vendor/model-test:default"},
    {"xai", "XAI_BASE_URL", "grok-test:high"},
};

// Saves a credential straight into the home's database, so no login flow runs. The ASSERT macros
// return from the function they stand in, which is why this one returns void.
void log_in(const Home& home, const std::string& provider, const std::optional<std::string>& name) {
    auto store = local::Local::open(home.database());
    ASSERT_TRUE(store) << store.error().message;
    std::optional<Credential> credential;
    if (provider == "openai") {
        // An hour ahead, so the credential has not run out by the clock and the refusal comes from
        // the service. The same moment goes into the token, in seconds, and into the credential.
        auto expires = std::chrono::system_clock::now() + 1h;
        auto exp = std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch());
        // No refresh token: the refusal is final.
        auto token = support::access_token("1", "acct-7", static_cast<std::uint64_t>(exp.count()));
        credential = Credential::OAuth{token, std::nullopt, expires};
    } else {
        credential = Credential::ApiToken{"sk-refused"};
    }
    auto method = provider == "openai" ? "chatgpt" : "api-key";
    auto saved = store->save_credential(provider, name, method, *credential);
    ASSERT_TRUE(saved) << saved.error().message;
}

// Each call has its own home and service, so a credential saved for one case cannot be found by
// the next. The service is a local that lives until the binary has ended.
binary::Outcome run(const Provider& provider, const std::optional<std::string>& name, int status) {
    Home home;
    home.write("config/korvel/korvel.yml", "titles: false\n");
    log_in(home, provider.id, name);
    Refusing service(status);
    // With the name "work" and the provider openai this gives "work@openai", and the model
    // argument becomes "work@openai/gpt-test:low"; without a name it is "openai/gpt-test:low".
    auto account = name ? *name + "@" + provider.id : provider.id;
    return binary::korvel(
        home, {"run", "-m", account + "/" + provider.model, "hi"}, std::nullopt,
        {{provider.variable, service.server.url("")}, {"OPENAI_CODEX_CLIENT_VERSION", "9.8.7"}});
}

// The length is compared first: for a text shorter than the ending the unsigned subtraction would
// wrap, and compare() would throw for a position past the end.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(RunRefused, ARefusedCredentialSaysHowToLogInAgain) {
    struct Case {
        std::optional<std::string> name;
        int status;
    };
    // Seven providers with three cases each make 21 runs of the binary; the trace names the
    // account and status of the one that failed.
    for (const auto& provider : providers)
        for (const auto& c :
             {Case{std::nullopt, 401}, Case{std::nullopt, 403}, Case{"work", 401}}) {
            auto account = c.name ? *c.name + "@" + provider.id : provider.id;
            SCOPED_TRACE(account + " " + std::to_string(c.status));
            auto outcome = run(provider, c.name, c.status);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(outcome.err.starts_with("Error: " + account + ": ")) << outcome.err;
            // The whole ending is matched, newline included, so nothing may follow the advice. The
            // account is the full one: a named login must be told `--provider work@openai`, not
            // just the provider.
            EXPECT_TRUE(
                ends_with(outcome.err,
                          "; log in again with `korvel auth login --provider " + account + "`\n"))
                << outcome.err;
            EXPECT_NE(outcome.err.find(std::to_string(c.status)), std::string::npos) << outcome.err;
        }
}

// A 400 speaks of the request and not of the credential, so the run still fails with status 1 but
// must not send the user to log in.
TEST(RunRefused, OtherRefusalsNameNoLogin) {
    for (const auto& provider : providers) {
        SCOPED_TRACE(provider.id);
        auto outcome = run(provider, std::nullopt, 400);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err.find("log in again"), std::string::npos) << outcome.err;
    }
}

}  // namespace
