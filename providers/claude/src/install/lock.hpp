#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_lock.hpp"
#include "providers/claude/src/process/process.hpp"

namespace claude::install::lock {

// Takes the exclusive lock of the version folder's ".lock", polling every 100 ms; held until
// the file is closed. None when the file system refuses locking (the installation then runs
// unlocked); the reason text when the folder or file cannot be made, or on cancellation.
std::expected<std::optional<platform::file_lock::LockFile>, std::string> acquire(
    const std::filesystem::path& version_folder, const process::Cancel& cancel);

}  // namespace claude::install::lock
