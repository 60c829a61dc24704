#pragma once

#include "bin/cli/cli.hpp"
#include "core/result.hpp"

namespace korvel {

// Runs the command that the command line names.
core::Result<void> dispatch(const Cli& cli);

// Ends what tools started process-wide that outlives a command.
void shutdown_tool_resources();

}  // namespace korvel
