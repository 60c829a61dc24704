#pragma once

#include <string>

#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace korvel::auth::list {

// Every account that can be used now: saved credentials, external logins and running servers.
core::Result<void> list();

struct Description {
    std::string text;
    bool usable = true;
};

// What a saved credential is and whether it still works, as of `now`.
Description describe(const core::provider::Credential& credential, core::Time now);

// The time left as "2d 3h", "5h 12m", "1m" or "less than a minute".
std::string remaining(long long seconds);

}  // namespace korvel::auth::list
