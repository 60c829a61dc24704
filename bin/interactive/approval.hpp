#pragma once

#include "extensions/mcp/approvals.hpp"

// The console question whether a server of the workspace's `.mcp.json` may start, asked before
// the terminal interface takes the terminal.
namespace korvel::interactive::approval {

// Shows the entry's command line or URL and the variables it reads, and lets the user approve
// it; "not now" when cancelled or when the console cannot ask.
::mcp::approvals::Answer ask(const ::mcp::approvals::Request& request);

}  // namespace korvel::interactive::approval
