#pragma once

#include <string>

#include "core/time.hpp"

namespace korvel::sessions::date {

// "YYYY-MM-DD HH:MM" in UTC; a time before the Unix epoch shows as the epoch.
std::string utc(core::Time time);

}  // namespace korvel::sessions::date
