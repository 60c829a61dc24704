#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/provider/account.hpp"
#include "core/model_info.hpp"
#include "core/provider_error.hpp"
#include "core/result.hpp"

namespace korvel::provider {

// A model of one account.
struct ModelChoice {
    account::Account account;
    core::provider::ModelInfo model;
};

// `provider` (its default account) or `name@provider`.
core::Result<account::Account> parse_account(std::string_view text);

// `<model-name>:<variant>`, split at the last `:`; none when either part is empty.
std::optional<core::provider::ModelInfo> split_model(std::string_view text);

// `[<account>@]<provider>/<model-name>:<variant>`.
core::Result<ModelChoice> model(std::string_view identifier);

// A full identifier, or `<model-name>:<variant>` of the current account.
core::Result<ModelChoice> relative_model(std::string_view text,
                                         const std::optional<account::Account>& current);

// What the interactive `account` command names: the current provider's id, a bare account name
// of the current provider, or `name@provider` of the current provider.
core::Result<account::Account> account_of(std::string_view text, const account::Account& current);

// "{provider}/{name}:{variant}".
std::string identifier(std::string_view provider, const core::provider::ModelInfo& model);
// "{account}/{name}:{variant}".
std::string identifier(const account::Account& account, const core::provider::ModelInfo& model);

// The message of a provider error, as shown anywhere.
std::string error_message(const core::provider::ModelProviderError& error);

}  // namespace korvel::provider
