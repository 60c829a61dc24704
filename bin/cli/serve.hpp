#pragma once

#include "bin/cli/cli.hpp"
#include "core/result.hpp"

namespace korvel {

// `korvel serve`: serves the saved sessions over HTTP until the process is stopped.
core::Result<void> serve_command(const Command::Serve& command);

}  // namespace korvel
