#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bin/interactive/catalog.hpp"

namespace korvel::interactive::catalog {
namespace {

using core::provider::ModelInfo;
using namespace std::chrono_literals;

ModelInfo model(std::string name, std::string variant, bool fast_mode = false) {
    return {.name = std::move(name), .variant = std::move(variant), .fast_mode = fast_mode};
}

// A latch that the test opens to let blocked listings or the enumeration go on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
};

Account listed(std::string key, std::vector<ModelInfo> models) {
    return {std::move(key), [models] { return core::Result<std::vector<ModelInfo>>(models); }};
}

Account gated(std::string key, std::shared_ptr<Gate> gate, std::vector<ModelInfo> models) {
    return {std::move(key), [gate, models] {
                gate->wait();
                return core::Result<std::vector<ModelInfo>>(models);
            }};
}

Source source(std::vector<Account> accounts, std::chrono::milliseconds deadline = 30s) {
    return {[accounts] { return accounts; }, deadline};
}

// Waits (bounded) until the catalogue shows what the test expects.
template <class Ready>
void eventually(Ready ready) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(ready());
}

TEST(Catalog, AnswersNothingBeforeTheAccountsAreKnown) {
    auto gate = std::make_shared<Gate>();
    Catalog catalog;
    catalog.start({[gate] {
        gate->wait();
        return std::vector<Account>{listed("anthropic", {model("m", "high")})};
    }});
    EXPECT_TRUE(catalog.identifiers().empty());
    EXPECT_FALSE(catalog.lists("anthropic", model("m", "high")));
    EXPECT_EQ(catalog.fast_mode("anthropic", "m"), std::nullopt);
    EXPECT_EQ(catalog.variants("anthropic", "m"), std::nullopt);
    gate->release();
    EXPECT_EQ(catalog.describe("anthropic", model("m", "high")), model("m", "high"));
}

TEST(Catalog, IdentifiersFollowTheAccountOrderWhateverTheArrivalOrder) {
    auto first = std::make_shared<Gate>();
    Catalog catalog;
    catalog.start(source({gated("a@anthropic", first, {model("m", "low"), model("m", "high")}),
                          listed("b@anthropic", {model("n", "v")})}));
    eventually([&] { return catalog.variants("b@anthropic", "n").has_value(); });
    EXPECT_EQ(catalog.identifiers(), std::vector<std::string>{"b@anthropic/n:v"});
    first->release();
    eventually([&] { return catalog.identifiers().size() == 3; });
    EXPECT_EQ(
        catalog.identifiers(),
        (std::vector<std::string>{"a@anthropic/m:low", "a@anthropic/m:high", "b@anthropic/n:v"}));
}

TEST(Catalog, QueriesOfAListedAccount) {
    Catalog catalog;
    catalog.start(source({listed("openai", {model("gpt", "low", true), model("gpt", "high"),
                                            model("mini", "medium")}),
                          listed("ollama", {})}));
    ASSERT_TRUE(catalog.describe("ollama", model("x", "y")) == std::nullopt);
    eventually([&] { return catalog.variants("openai", "gpt").has_value(); });

    EXPECT_TRUE(catalog.lists("openai", model("gpt", "high")));
    EXPECT_FALSE(catalog.lists("openai", model("gpt", "medium")));
    EXPECT_EQ(catalog.fast_mode("openai", "gpt"), true);  // from the first of its variants
    EXPECT_EQ(catalog.fast_mode("openai", "mini"), false);
    EXPECT_EQ(catalog.fast_mode("openai", "none"), std::nullopt);
    EXPECT_EQ(catalog.variants("openai", "gpt"),
              (std::vector<ModelInfo>{model("gpt", "low", true), model("gpt", "high")}));
    EXPECT_EQ(catalog.describe("openai", model("mini", "medium")), model("mini", "medium"));
    // An account without models has a list, an empty one.
    EXPECT_EQ(catalog.variants("ollama", "x"), std::vector<ModelInfo>{});
    EXPECT_EQ(catalog.fast_mode("ollama", "x"), std::nullopt);
    EXPECT_EQ(catalog.lock()->accounts, (std::vector<std::string>{"openai", "ollama"}));
}

TEST(Catalog, FailedListingsAreEmpty) {
    Catalog catalog;
    catalog.start(source({
        {"error", [] { return core::Result<std::vector<ModelInfo>>(core::fail("offline")); }},
        {"panic",
         []() -> core::Result<std::vector<ModelInfo>> { throw std::runtime_error("broken"); }},
    }));
    EXPECT_EQ(catalog.describe("error", model("m", "v")), std::nullopt);
    EXPECT_EQ(catalog.describe("panic", model("m", "v")), std::nullopt);
    EXPECT_EQ(catalog.variants("error", "m"), std::vector<ModelInfo>{});
    EXPECT_EQ(catalog.variants("panic", "m"), std::vector<ModelInfo>{});
}

TEST(Catalog, NoAccountsWhenTheEnumerationFails) {
    Catalog catalog;
    catalog.start({[]() -> std::vector<Account> { throw std::runtime_error("no store"); }});
    EXPECT_EQ(catalog.describe("anthropic", model("m", "v")), std::nullopt);
    EXPECT_EQ(catalog.lock()->accounts, std::vector<std::string>{});
}

TEST(Catalog, DescribeOfAnUnknownKeyDoesNotWaitForTheListings) {
    auto gate = std::make_shared<Gate>();
    Catalog catalog;
    catalog.start(source({gated("anthropic", gate, {model("m", "v")})}));
    auto unknown =
        std::async(std::launch::async, [&] { return catalog.describe("openai", model("m", "v")); });
    ASSERT_EQ(unknown.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(unknown.get(), std::nullopt);

    auto known = std::async(std::launch::async,
                            [&] { return catalog.describe("anthropic", model("m", "v")); });
    EXPECT_EQ(known.wait_for(100ms), std::future_status::timeout);
    gate->release();
    EXPECT_EQ(known.get(), model("m", "v"));
}

TEST(Catalog, AnAccountThatNeverAnswersIsEmptyAfterTheDeadline) {
    auto never = std::make_shared<Gate>();
    Catalog catalog;
    catalog.start(source(
        {gated("lmstudio", never, {model("late", "v")}), listed("anthropic", {model("m", "v")})},
        200ms));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(catalog.describe("lmstudio", model("late", "v")), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_EQ(catalog.variants("lmstudio", "late"), std::vector<ModelInfo>{});
    EXPECT_EQ(catalog.identifiers(), std::vector<std::string>{"anthropic/m:v"});

    // A list that arrives after the deadline does not replace the empty one.
    never->release();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(catalog.variants("lmstudio", "late"), std::vector<ModelInfo>{});
}

}  // namespace
}  // namespace korvel::interactive::catalog
