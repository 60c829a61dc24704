/*
 * Runs the model catalog against a real credential store in a temporary folder and a loopback HTTP
 * server that stands in for the Anthropic service. Two accounts share that server, and the key in
 * each request decides whether it is answered or held. The environment and the store are filled
 * before the source is configured and the catalog started. The assertions then compare what the
 * catalog says of the answered account and of the held one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"
#include "stores/local/local.hpp"
#include "stores/local/tests/support.hpp"

namespace korvel::interactive::catalog {
namespace {

using namespace std::chrono_literals;

// The Anthropic models endpoint on 127.0.0.1: the key "sk-silent" gets no answer until the test
// ends, every other key one model.
class Models {
  public:
    Models() {
        server_->Get("/v1/models", [this](const httplib::Request& request,
                                          httplib::Response& response) {
            if (request.get_header_value("x-api-key") == "sk-silent") {
                std::unique_lock lock(mutex_);
                // Waiting releases the mutex, so the destructor can take it to set the flag. The
                // predicate covers spurious wakeups and a flag set before the wait began.
                ended_.wait(lock, [&] { return done_; });
            }
            response.set_content(R"({"data":[{"id":"m"}],"has_more":false})", "application/json");
        });
    }
    // Releases a held handler before any member is destroyed, while the mutex and condition
    // variable it uses still exist.
    ~Models() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
    }

    std::string base() const { return server_.url(""); }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    // Declared last and so destroyed first: handlers use the members above.
    loopback::HttpServer server_;
};

// The configured accounts of a real store: the one whose server never answers is empty once the
// deadline has passed, and the other's models are listed.
TEST(CatalogAccounts, AnAccountWhoseServerNeverAnswersIsEmptyAfterTheDeadline) {
    local::testing::TempDir root;
    Models models;
    for (const auto* folder : {"config", "data", "home"})
        std::filesystem::create_directories(root / folder);
    platform::env::set("XDG_CONFIG_HOME", (root / "config").string());
    platform::env::set("XDG_DATA_HOME", (root / "data").string());
    platform::env::set("XDG_CACHE_HOME", (root / "cache").string());
    platform::env::set("HOME", (root / "home").string());
    platform::env::set("ANTHROPIC_BASE_URL", models.base());
    for (const auto* name : {"OPENAI_BASE_URL", "OPENROUTER_BASE_URL", "XAI_BASE_URL",
                             "DEEPSEEK_BASE_URL", "KIMI_BASE_URL", "GOOGLE_BASE_URL"})
        platform::env::set(name, std::nullopt);
    // Nothing listens on the discard port: the local servers are not running.
    platform::env::set("OLLAMA_BASE_URL", "http://127.0.0.1:9");
    platform::env::set("LMSTUDIO_BASE_URL", "http://127.0.0.1:9");
    platform::env::set("CLAUDE_EXECUTABLE", (root / "missing-claude").string());
    {
        std::filesystem::create_directories(root / "data" / "korvel");
        // The store is local to this block, so this handle is gone before the catalog starts.
        auto store = local::Local::open(root / "data" / "korvel" / "korvel.db");
        ASSERT_TRUE(store) << store.error().message;
        for (auto [name, key] : {std::pair{"alpha", "sk-silent"}, std::pair{"beta", "sk-test"}}) {
            auto saved = store->save_credential("anthropic", std::string(name), "api-key",
                                                core::provider::Credential::ApiToken{key});
            ASSERT_TRUE(saved) << saved.error().message;
        }
    }

    Catalog catalog;
    auto source = Source::configured();
    source.deadline = 1s;
    auto started = std::chrono::steady_clock::now();
    catalog.start(std::move(source));
    // The server sends only the id "m", so the expected entry has that name, the variant "default"
    // and otherwise default fields.
    core::provider::ModelInfo m{.name = "m", .variant = "default"};
    EXPECT_EQ(catalog.describe("beta@anthropic", m), m);
    EXPECT_EQ(catalog.describe("alpha@anthropic", m), std::nullopt);
    // The lower bound shows that alpha's empty result came from waiting, not from an early
    // failure; 900 ms leaves 100 ms of slack under the 1 s deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(catalog.variants("alpha@anthropic", "m"), std::vector<core::provider::ModelInfo>{});

    auto accounts = catalog.lock()->accounts.value();
    auto alpha = std::find(accounts.begin(), accounts.end(), "alpha@anthropic");
    auto beta = std::find(accounts.begin(), accounts.end(), "beta@anthropic");
    ASSERT_NE(alpha, accounts.end());
    // Compares positions: alpha stays listed, ahead of beta, although it has no models.
    EXPECT_LT(alpha, beta);
    auto identifiers = catalog.identifiers();
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "beta@anthropic/m:default"),
              identifiers.end());
}

}  // namespace
}  // namespace korvel::interactive::catalog
