#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace korvel::agent::retry {

// Sleeps out `wait` in steps of at most 50 ms; false as soon as `stop` answers true (also before
// the first step). `report`, when given, hears the whole seconds left (rounded up) first and
// whenever that number changes, just before a sleep.
bool wait_counting(std::chrono::nanoseconds wait, const std::function<bool()>& stop,
                   const std::function<void(std::uint64_t)>& report = {});

}  // namespace korvel::agent::retry
