#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/provider/account.hpp"
#include "bin/provider/model.hpp"
#include "core/model_info.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace korvel::provider {

// Every configured account of every provider, in registry order; fails when there is none.
core::Result<std::vector<account::Account>> configured();

// The remembered model; none when nothing usable is remembered.
core::Result<std::optional<ModelChoice>> last_model();

// The remembered model when its account is configured, else the first model that a configured
// account lists.
core::Result<ModelChoice> default_model();

// The model in which a saved session continues, with why it is not the session's own.
struct Resumed {
    account::Account account;
    core::provider::ModelInfo model;
    std::optional<std::string> reason;
};

// `provider` and `model` are those of the session's last prompt.
core::Result<Resumed> resumed_model(std::string_view provider,
                                    const core::provider::ModelInfo& model);

// The warning shown when a session continues in another model than its own.
std::string fallback(const account::Account& account, const core::provider::ModelInfo& model,
                     std::string_view message);

// The record as the account lists it (limits, fast mode), when it does.
core::provider::ModelInfo describe(const account::Account& account,
                                   const core::provider::ModelInfo& model);
// The same through a provider of the account that the caller goes on using.
core::provider::ModelInfo describe(core::provider::ModelProvider& provider,
                                   const core::provider::ModelInfo& model);
core::provider::ModelInfo described(const core::provider::ModelInfo& model,
                                    const std::optional<core::provider::ModelInfo>& listed);

core::store::settings::SelectedModel selected(const account::Account& account,
                                              const core::provider::ModelInfo& model);

// Stores the model as the last used one.
core::Result<void> remember(const account::Account& account,
                            const core::provider::ModelInfo& model);

}  // namespace korvel::provider
