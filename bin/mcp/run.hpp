#pragma once

#include "bin/cli/cli.hpp"
#include "core/result.hpp"

namespace korvel::mcp {

// Runs an `mcp` subcommand other than `serve`, which the server modes run.
core::Result<void> run(const Command& command);

}  // namespace korvel::mcp
