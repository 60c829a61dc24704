#pragma once

#include "bin/cli/cli.hpp"
#include "core/result.hpp"

namespace korvel::mcp::serve {

// Answers MCP requests on standard input and output until the input ends or the client goes,
// with the built-in tools of the current directory or, with `--agent`, the agent itself.
core::Result<void> serve(const Options& options);

}  // namespace korvel::mcp::serve
