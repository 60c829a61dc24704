#include "providers/claude/src/install/release.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "providers/claude/src/install/cache.hpp"
#include "providers/claude/src/install/download.hpp"
#include "providers/claude/src/install/lock.hpp"
#include "providers/claude/src/version.hpp"

namespace claude::install {

using core::provider::ModelProviderError;

namespace {

// The size and integrity of the npm registry's tarball of 2.1.325 for linux-x64.
constexpr std::string_view pinned_version = "2.1.325";
constexpr std::uint64_t pinned_size = 169'350'881;
constexpr std::string_view pinned_integrity =
    "sha512-BqZzMvP/"
    "zgLLL34S+7OzbG+cyoFp7gwWHU5koVwsyMlTAz+0zZAmbY+UkzvtN2RXxp6AcMenbYIjQJxoXfUY3w==";

}  // namespace

Release Release::pinned(std::string_view endpoint) {
    return {std::string(pinned_version),
            fmt::format("{0}/@anthropic-ai/claude-code-{1}/-/claude-code-{1}-{2}.tgz", endpoint,
                        platform_name, pinned_version),
            std::string(pinned_integrity), pinned_size};
}

std::filesystem::path Release::path(std::string_view version, const std::filesystem::path& cache) {
    return cache / std::string(version) / std::string(file_name);
}

ModelProviderError failure(std::string_view version, std::string_view reason) {
    return ModelProviderError::Config{fmt::format(
        "cannot install Claude Code {}: {}; set {}=claude to use your installed Claude Code",
        version, reason, "CLAUDE_EXECUTABLE")};
}

std::string message(const ModelProviderError& error) {
    return error.message();
}

process::Result<bool> Release::current(const Release& release,
                                       const std::filesystem::path& executable,
                                       core::Duration startup_timeout,
                                       const process::Cancel& cancel) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(executable, error)) return false;
    // A file that someone else could have put there is never run.
    if (!platform::files::private_to_user(executable) ||
        !platform::files::private_to_user(executable.parent_path()))
        return false;
    auto reported = config::reported_version(executable, startup_timeout, cancel);
    if (!reported) {
        if (cancel()) return std::unexpected(reported.error());
        return false;
    }
    return *reported == release.version;
}

process::Result<bool> Release::settled(const Release& release,
                                       const std::filesystem::path& executable,
                                       core::Duration startup_timeout,
                                       const process::Cancel& cancel) {
    constexpr int attempts = 10;
    for (int attempt = 1;; ++attempt) {
        auto reported = config::reported_version(executable, startup_timeout, cancel);
        if (reported) return *reported == release.version;
        if (attempt == attempts || cancel())
            return std::unexpected(failure(release.version, message(reported.error())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

process::Result<std::filesystem::path> Release::install(const Release& release,
                                                        const std::filesystem::path& cache,
                                                        core::Duration startup_timeout,
                                                        const Progress& progress,
                                                        const process::Cancel& cancel) {
    auto executable = path(release.version, cache);
    auto folder = executable.parent_path();
    auto installed = [&] {
        cache::touch(folder);
        return executable;
    };

    auto now = current(release, executable, startup_timeout, cancel);
    if (!now) return std::unexpected(now.error());
    if (*now) return installed();

    auto held = lock::acquire(folder, cancel);
    if (!held) return std::unexpected(failure(release.version, held.error()));
    // Another thread or process may have finished the installation while this one waited.
    now = current(release, executable, startup_timeout, cancel);
    if (!now) return std::unexpected(now.error());
    if (*now) {
        held->reset();
        return installed();
    }
    // Without the lock another installer may be writing its own temporary file.
    if (*held) download::remove_abandoned(folder);
    // A folder that others could write to is made private again, so that the new file is trusted.
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);

    auto fetched = download::download(release.url, executable, release.integrity, release.size,
                                      progress, cancel);
    if (!fetched) return std::unexpected(failure(release.version, fetched.error()));

    auto answers = settled(release, executable, startup_timeout, cancel);
    if (!answers) return std::unexpected(answers.error());
    if (!*answers)
        return std::unexpected(failure(
            release.version,
            fmt::format("the downloaded {} does not report this version", executable.string())));
    cache::clean(cache, release.version);
    held->reset();
    return installed();
}

}  // namespace claude::install
