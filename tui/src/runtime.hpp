#pragma once

#include "core/result.hpp"
#include "tui/src/app/app.hpp"

// The UI thread's loop: events in, frames out, until the user leaves.
namespace tui::runtime {

// Fails with "an interactive terminal is required" before touching the terminal when standard
// input or output is not one.
core::Result<void> run(app::Setup setup);

}  // namespace tui::runtime
