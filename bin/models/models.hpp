#pragma once

#include <optional>
#include <string>

#include "bin/provider/account.hpp"
#include "core/result.hpp"

namespace korvel::models {

// The registry's provider identifiers, one a line.
void providers();

// The models of one account, or of every configured account, as `--model` takes them.
core::Result<void> models(const std::optional<std::string>& provider);

core::Result<void> print_models(const provider::account::Account& account);

}  // namespace korvel::models
