#pragma once

#include "bin/cli/cli.hpp"
#include "core/result.hpp"

namespace korvel::run {

// Answers one prompt in a new session of the current directory, without the terminal interface,
// writing the answer's text or every event of the session on standard output.
core::Result<void> run(const Command::Run& command);

}  // namespace korvel::run
