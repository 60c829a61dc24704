/*
 * Decides which account and model a prompt runs with, and keeps that decision in the settings of
 * the shared store. A remembered selection is turned back into an account through the provider
 * table; when that gives nothing usable, the first model listed by a configured account is taken.
 * A resumed session tries its own model first and falls back to the same default, carrying the
 * reason along. The describe functions refresh a model record from a listing and hand it back
 * unchanged when there is none.
 */
#include "bin/provider/choice.hpp"

#include <fmt/format.h>

#include "bin/provider/backing.hpp"

namespace korvel::provider {

namespace {

using core::provider::ModelInfo;
using core::store::settings::SelectedModel;

core::Result<std::optional<SelectedModel>> remembered() {
    auto store = TRY(shared_store());
    auto settings = store->load_settings();
    // The store's error has its text in a field and is no core::Error, so the text is carried over
    // by hand instead of through TRY.
    if (!settings) return core::fail(settings.error().message);
    return std::move(*settings);
}

}  // namespace

core::Result<std::vector<account::Account>> configured() {
    std::vector<account::Account> all;
    for (const auto& provider : providers()) {
        // A failure of one provider ends the whole walk, and the accounts gathered so far are
        // dropped.
        auto accounts = TRY(provider.accounts());
        for (auto& account : accounts)
            all.push_back(std::move(account));
    }
    if (all.empty())
        return core::fail("no provider is configured (log in with `korvel auth login`)");
    return all;
}

core::Result<std::optional<ModelChoice>> last_model() {
    auto choice = TRY(remembered());
    // From here on a stale selection counts as nothing remembered: an unknown provider id or a
    // refused account name gives none, not an error, so it cannot block default_model. Only
    // settings that fail to load are an error.
    if (!choice) return std::nullopt;
    auto provider = find(choice->provider);
    if (!provider) return std::nullopt;
    auto account = (*provider)->account(choice->account);
    if (!account) return std::nullopt;
    return ModelChoice{
        std::move(*account),
        ModelInfo{.name = choice->name, .variant = choice->variant, .fast = choice->fast}};
}

core::Result<ModelChoice> default_model() {
    auto last = TRY(last_model());
    // The inner TRY leaves the function when the check itself fails, so that error is returned and
    // no other model is picked in its place.
    if (last && TRY(last->account.is_configured())) return std::move(*last);
    auto accounts = TRY(configured());
    for (auto& account : accounts) {
        // An empty listing moves on to the next account, but a failing one ends the search with
        // its error.
        auto models = TRY(account.list_models());
        if (!models.empty()) return ModelChoice{std::move(account), std::move(models.front())};
    }
    return core::fail("no configured provider lists any models");
}

core::Result<Resumed> resumed_model(std::string_view provider_id, const ModelInfo& model) {
    // The lambda gives TRY a function of its own to return from, so each failure on the session's
    // own provider lands in `chosen` and can still be answered with the default model.
    auto chosen = [&]() -> core::Result<account::Account> {
        const auto* provider = TRY(find(provider_id));
        std::optional<std::string> name;
        auto choice = remembered();
        // Only a provider id is passed in, so the account name is borrowed from the remembered
        // selection when that is of the same provider. With `work@openai` remembered, an openai
        // session resumes as `work@openai`, an xai session with xai's default account. Settings
        // that fail to load are ignored here.
        if (choice && *choice && (*choice)->provider == provider->id) name = (*choice)->account;
        auto account = TRY(provider->account(name));
        TRY_VOID(account.require_configured());
        return account;
    }();
    if (chosen) return Resumed{std::move(*chosen), model, std::nullopt};
    auto instead = default_model();
    // When the default fails too, the first error is reported, as it concerns the session's own
    // model.
    if (!instead) return std::unexpected(std::move(chosen).error());
    return Resumed{std::move(instead->account), std::move(instead->model),
                   chosen.error().message()};
}

std::string fallback(const account::Account& account, const ModelInfo& model,
                     std::string_view message) {
    return fmt::format("{}; continuing with `{}`", message, identifier(account, model));
}

namespace {

// Name and variant decide the match; `fast` is the user's choice, not part of the identity, and is
// merged in by described.
ModelInfo listed_as(const std::vector<ModelInfo>& models, const ModelInfo& model) {
    for (const auto& listed : models)
        if (listed.name == model.name && listed.variant == model.variant)
            return described(model, listed);
    return model;
}

}  // namespace

ModelInfo describe(const account::Account& account, const ModelInfo& model) {
    auto models = account.list_models();
    return models ? listed_as(*models, model) : model;
}

ModelInfo describe(core::provider::ModelProvider& provider, const ModelInfo& model) {
    auto models = provider.list_models();
    return models ? listed_as(*models, model) : model;
}

ModelInfo described(const ModelInfo& model, const std::optional<ModelInfo>& listed) {
    if (!listed) return model;
    auto result = *listed;
    // Everything else comes from the listing. A model asked for with `fast` true whose listing has
    // no fast mode ends up with `fast` false.
    result.fast = listed->fast_mode && model.fast;
    return result;
}

SelectedModel selected(const account::Account& account, const ModelInfo& model) {
    return SelectedModel{std::string(account.provider().id), account.name(), model.name,
                         model.variant, model.fast};
}

core::Result<void> remember(const account::Account& account, const ModelInfo& model) {
    auto store = TRY(shared_store());
    // The loaded value is dropped; loading only proves that the settings can be read, and nothing
    // is saved over them when they cannot.
    if (auto settings = store->load_settings(); !settings)
        return core::fail(settings.error().message);
    if (auto saved = store->save_settings(selected(account, model)); !saved)
        return core::fail(saved.error().message);
    return {};
}

}  // namespace korvel::provider
