/*
 * Appends to a command's environment three session variables without a value and a setting that
 * turns off self-updates.
 */
#include "providers/claude/src/environment.hpp"

namespace claude::environment {

void detach(platform::process::Command& command) {
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT"})
        command.environment.emplace_back(name, std::nullopt);
    command.environment.emplace_back("DISABLE_AUTOUPDATER", "1");
}

}  // namespace claude::environment
