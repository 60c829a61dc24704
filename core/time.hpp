#pragma once

#include <chrono>

namespace core {

// Wall-clock time as every event, session and span carries it.
using Time = std::chrono::system_clock::time_point;

}  // namespace core
