#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/duration.hpp"
#include "platform/process.hpp"
#include "providers/claude/src/process/process.hpp"

namespace claude::config {

// The first word that the command's program prints for "--version"; none when it exits with
// another code than 0. Run in a fresh working directory, detached.
process::Result<std::optional<std::string>> version(platform::process::Command command,
                                                    core::Duration timeout, process::Clock clock,
                                                    process::Cancel cancel);

// `version` of the program alone, without a configuration directory, on the system clock.
process::Result<std::optional<std::string>> reported_version(const std::filesystem::path& program,
                                                             core::Duration timeout,
                                                             process::Cancel cancel);

}  // namespace claude::config
