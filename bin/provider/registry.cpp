/*
 * Holds the fixed table that ties each provider id to the functions that create and check it, and
 * finds entries by id. The kind stored in an entry decides which functions it has. What is handed
 * out are references and pointers into this one constant table.
 */
#include "bin/provider/registry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/provider/claude_code.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/claude/src/claude.hpp"
#include "providers/deepseek/deepseek.hpp"
#include "providers/google/google.hpp"
#include "providers/kimi/kimi.hpp"
#include "providers/lmstudio/lmstudio.hpp"
#include "providers/ollama/ollama.hpp"
#include "providers/openai/openai.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "providers/xai/xai.hpp"

namespace korvel::provider {

namespace {

using Store = std::shared_ptr<core::store::Store>;
using Name = std::optional<std::string>;

// Entries live until the program ends, so find can return bare pointers. Their order also shows in
// the error text of find. The size is part of the type, so a new entry changes it here and in
// providers().
const std::array<Provider, 10> registry = {{
    {"anthropic", Stored{anthropic::create}},
    {"claude",
     External{claude_code::create, claude::Claude::is_configured, claude_code::authenticate}},
    {"deepseek", Stored{deepseek::create}},
    {"google", Stored{google::create}},
    {"kimi", Stored{kimi::create}},
    {"lmstudio", Local{lmstudio::create, lmstudio::is_configured, "lms server start"}},
    {"ollama", Local{ollama::create, ollama::is_configured, "ollama serve"}},
    {"openai", Stored{openai::create}},
    {"openrouter", Stored{openrouter::create}},
    {"xai", Stored{xai::create}},
}};

}  // namespace

const std::array<Provider, 10>& providers() {
    return registry;
}

core::Result<const Provider*> find(std::string_view id) {
    for (const auto& provider : registry)
        if (provider.id == id) return &provider;
    std::vector<std::string_view> ids;
    for (const auto& provider : registry)
        ids.push_back(provider.id);
    return core::fail(
        fmt::format("unknown provider `{}` (available: {})", id, fmt::join(ids, ", ")));
}

}  // namespace korvel::provider
