/*
 * Checks the provider registry: its listing order, the kind each provider holds, lookup by id and
 * the configuration hooks. The tests walk `providers()` or look an entry up with `find()`, whose
 * result is dereferenced twice, first to the value found and then to the entry it points to.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/provider/registry.hpp"
#include "providers/claude/src/claude.hpp"

namespace {

using namespace korvel::provider;

TEST(Registry, TenProvidersInListingOrderWithTheirKinds) {
    std::vector<std::string> ids, stored, local;
    for (const auto& provider : providers()) {
        ids.emplace_back(provider.id);
        if (provider.is_stored()) stored.emplace_back(provider.id);
        // Null for the other kinds, so only local servers are listed, each with its command, as in
        // `ollama=ollama serve`.
        if (const auto* server = std::get_if<Local>(&provider.kind))
            local.push_back(fmt::format("{}={}", provider.id, server->start_command));
    }
    // Vectors compare in order, so a provider in the wrong place fails here as a missing one does.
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
    // Wrong case, a trailing space, an empty id and a prefix shared by `openai` and `openrouter`.
    for (const char* id : {"Anthropic", "anthropic ", "", "open"}) {
        auto found = find(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(found.error().message(),
                  fmt::format("unknown provider `{}` (available: anthropic, claude, deepseek, "
                              "google, kimi, lmstudio, ollama, openai, openrouter, xai)",
                              id));
    }
}

// Claude Code answers for its own login; no local server runs here.
TEST(Registry, ExternalAndLocalHooks) {
    const auto& claude = std::get<External>((*find("claude"))->kind);
    // Compares function addresses without calling the hook, so the outcome does not depend on a
    // login on this machine.
    EXPECT_EQ(claude.is_configured, &claude::Claude::is_configured);
    for (const auto& provider : providers()) {
        if (const auto* local = std::get_if<Local>(&provider.kind)) {
            EXPECT_EQ(local->is_configured(), false) << provider.id;
        }
    }
}

}  // namespace
