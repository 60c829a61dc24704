#pragma once

#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "core/session.hpp"
#include "core/time.hpp"

namespace korvel::interactive::worker::turn {

using Records = std::span<const std::pair<core::Time, core::session::Event>>;

// The summary row of a finished turn from the records it added and the time it took:
// "✓ {duration}", then " · {n} tok/s" and " · {cost}" when known.
std::string summary(Records records, std::chrono::nanoseconds elapsed);

}  // namespace korvel::interactive::worker::turn
