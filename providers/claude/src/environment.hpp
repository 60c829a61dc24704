#pragma once

#include "platform/process.hpp"

namespace claude::environment {

// The adjustment every Claude Code child gets: it must not think it runs inside another Claude
// Code session, and it must not update itself.
void detach(platform::process::Command& command);

}  // namespace claude::environment
