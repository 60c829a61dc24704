#pragma once

#include <chrono>

#include "core/result.hpp"

// The silent update check that runs beside an interactive session. (`auto` is a keyword, hence
// the longer name.)
namespace korvel::update::automatic {

// How old a temporary download of another run must be before the check deletes it.
inline constexpr auto leftover_age = std::chrono::seconds(3600);

// Removes old leftovers, then installs the published build when it is newer; whether it did.
core::Result<bool> run();

// `run` on a detached thread "auto-update" whose outcome nobody reads; returns at once.
void spawn();

}  // namespace korvel::update::automatic
