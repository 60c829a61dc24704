#include "bin/interactive/worker/selection.hpp"

#include <fmt/format.h>

#include "bin/interactive/worker/conversation.hpp"
#include "bin/provider/choice.hpp"

namespace korvel::interactive::worker {

namespace model {

bool same(const core::provider::ModelInfo& a, const core::provider::ModelInfo& b) {
    return a.name == b.name && a.variant == b.variant;
}

}  // namespace model

namespace {

// The fast flag survives only where it was on and the new model offers it.
core::provider::ModelInfo keeping_fast(core::provider::ModelInfo next, bool fast) {
    next.fast = fast && next.fast_mode;
    return next;
}

}  // namespace

core::Result<void> Conversation::connect(const provider::account::Account& wanted) {
    if (connected == wanted) return {};
    TRY_VOID(wanted.require_configured());
    std::shared_ptr<core::provider::ModelProvider> created = TRY(wanted.create());
    provider = std::move(created);
    connected = wanted;
    return {};
}

void Conversation::describe() {
    if (described) return;
    described = true;
    if (auto known = catalog.describe(account.identifier(), model))
        model = keeping_fast(std::move(*known), model.fast);
}

core::Result<std::string> Conversation::change_model(provider::account::Account wanted,
                                                     core::provider::ModelInfo requested) {
    auto listed = TRY(wanted.list_models());
    const core::provider::ModelInfo* found = nullptr;
    for (const auto& candidate : listed)
        if (model::same(candidate, requested)) {
            found = &candidate;
            break;
        }
    if (!found)
        return core::fail(
            fmt::format("`{}` has no model `{}:{}`. Type `/model` to list the available models.",
                        wanted.identifier(), requested.name, requested.variant));
    auto next = keeping_fast(*found, model.fast);
    (void)provider::remember(wanted, next);
    account = std::move(wanted);
    model = std::move(next);
    described = true;
    return fmt::format("{}/{}:{}", account.identifier(), model.name, model.variant);
}

}  // namespace korvel::interactive::worker
