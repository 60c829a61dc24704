#pragma once

#include <cstdint>
#include <optional>

#include "bin/export/json.hpp"
#include "core/time.hpp"

// The times of the HTTP API: whole milliseconds since the Unix epoch.
namespace korvel::serve::http::wire {

using export_::json::milliseconds;

// The time point of a count of milliseconds; none when the time type cannot hold it.
std::optional<core::Time> time(std::uint64_t milliseconds);

}  // namespace korvel::serve::http::wire
