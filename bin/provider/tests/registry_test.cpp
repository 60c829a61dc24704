#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "bin/provider/registry.hpp"
#include "bin/provider/unavailable.hpp"

namespace {

using namespace korvel::provider;
using core::session::Event;

TEST(Registry, TenProvidersInListingOrderWithTheirKinds) {
    std::vector<std::string> ids, stored, local;
    for (const auto& provider : providers()) {
        ids.emplace_back(provider.id);
        if (provider.is_stored()) stored.emplace_back(provider.id);
        if (const auto* server = std::get_if<Local>(&provider.kind))
            local.push_back(fmt::format("{}={}", provider.id, server->start_command));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "claude", "deepseek", "google", "kimi",
                                             "lmstudio", "ollama", "openai", "openrouter", "xai"}));
    EXPECT_EQ(stored, (std::vector<std::string>{"anthropic", "deepseek", "google", "kimi", "openai",
                                                "openrouter", "xai"}));
    EXPECT_EQ(local,
              (std::vector<std::string>{"lmstudio=lms server start", "ollama=ollama serve"}));
    EXPECT_TRUE((*find("claude"))->is_external());
}

TEST(Registry, FindIsExact) {
    EXPECT_EQ((*find("openrouter"))->id, "openrouter");
    for (const char* id : {"Anthropic", "anthropic ", "", "open"}) {
        auto found = find(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(found.error().message(),
                  fmt::format("unknown provider `{}` (available: anthropic, claude, deepseek, "
                              "google, kimi, lmstudio, ollama, openai, openrouter, xai)",
                              id));
    }
}

// Every entry still creates a stand-in that fails each call with a Config error.
TEST(Registry, EveryEntryNotBuiltYetCreatesAnUnavailableProvider) {
    const std::set<std::string, std::less<>> built = {"anthropic", "deepseek",   "google",
                                                      "kimi",      "lmstudio",   "ollama",
                                                      "openai",    "openrouter", "xai"};
    for (const auto& provider : providers()) {
        if (built.contains(provider.id)) continue;
        Created created = std::visit(
            [](const auto& kind) -> Created {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Stored>)
                    return kind.create(nullptr, "work");
                else if constexpr (std::is_same_v<K, External>)
                    return kind.create(std::nullopt);
                else
                    return kind.create();
            },
            provider.kind);
        ASSERT_TRUE(created) << provider.id;
        auto expected = fmt::format("{}: this provider is not available yet", provider.id);

        auto events =
            (*created)->invoke({"m/x", "high"}, {}, std::nullopt, {}, [] { return false; });
        auto first = events->next();
        ASSERT_TRUE(first);
        const auto& invocation = std::get<Event::Invocation>(first->kind);
        EXPECT_EQ(invocation.provider, provider.id);
        EXPECT_EQ(invocation.model, "m/x");
        EXPECT_EQ(invocation.variant, "high");
        auto last = events->next();
        ASSERT_TRUE(last);
        const auto& error = std::get<Event::Completion>(last->kind).error;
        ASSERT_TRUE(error);
        ASSERT_TRUE(std::holds_alternative<ProviderError::Config>(error->kind));
        EXPECT_EQ(error->message(), expected);
        EXPECT_FALSE(events->next());

        EXPECT_EQ((*created)->list_models().error().message(), expected);
        EXPECT_TRUE((*created)->login_methods().empty());
        EXPECT_EQ((*created)
                      ->login("api-key", core::provider::LoginMethod::Secret{"k"})
                      .error()
                      .message(),
                  expected);
    }
}

// No stand-in hook looks at the disk or the network: nobody is logged in, no server runs.
TEST(Registry, StandInHooksReportNothingConfigured) {
    for (const auto& provider : providers()) {
        if (const auto* external = std::get_if<External>(&provider.kind)) {
            EXPECT_EQ(external->is_configured(std::nullopt), false);
            EXPECT_EQ(external->is_configured("/nonexistent/work"), false);
            EXPECT_EQ(external->authenticate(false, std::nullopt).error().message(),
                      "claude: this provider is not available yet");
        }
        if (const auto* local = std::get_if<Local>(&provider.kind)) {
            EXPECT_EQ(local->is_configured(), false) << provider.id;
        }
    }
}

}  // namespace
