#pragma once

#include <optional>
#include <string>

#include "bin/provider/account.hpp"
#include "core/result.hpp"

namespace korvel::auth::logout {

// Removes the saved credential of an account, or logs an external account out through its tool.
core::Result<void> logout(const std::optional<std::string>& provider);

// The account to log out of, asked for on a terminal among the logged-in ones.
core::Result<provider::account::Account> choose_account(const provider::Provider* provider);

}  // namespace korvel::auth::logout
