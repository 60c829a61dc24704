#include "providers/claude/src/install/lock.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace claude::install::lock {

namespace fs = std::filesystem;

std::expected<std::optional<platform::file_lock::LockFile>, std::string> acquire(
    const fs::path& version_folder, const process::Cancel& cancel) {
    if (auto failed = platform::files::create_directories(version_folder, fs::perms::owner_all))
        return std::unexpected(
            fmt::format("cannot create {}: {}", version_folder.string(), failed->error.message()));
    auto path = version_folder / ".lock";
    auto file =
        platform::file_lock::LockFile::open(path, fs::perms::owner_read | fs::perms::owner_write);
    if (!file)
        return std::unexpected(
            fmt::format("cannot open {}: {}", path.string(), file.error().message()));
    for (;;) {
        auto taken = file->try_lock();
        if (!taken) return std::nullopt;
        if (*taken) return std::move(*file);
        if (cancel()) return std::unexpected(std::string("the installation was cancelled"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace claude::install::lock
