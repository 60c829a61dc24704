#pragma once

#include "bin/provider/account.hpp"
#include "core/result.hpp"

namespace korvel::auth::external {

// Logs an account of a provider with its own login tool in or out through that tool.
core::Result<void> run(const provider::account::Account& account, bool logout);

}  // namespace korvel::auth::external
