#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "providers/claude/src/process/process.hpp"

namespace claude::install {

// Receives (bytes received so far, expected total bytes) while a release downloads.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

inline constexpr std::string_view platform_name = "linux-x64";
inline constexpr std::string_view file_name = "claude";
// The npm registry: the release is the platform package's tarball, which holds the executable
// as `package/claude` and runs nothing when unpacked (unlike the wrapper package's install
// script).
inline constexpr std::string_view default_endpoint = "https://registry.npmjs.org";

// The one release of Claude Code that runs when no executable is configured.
struct Release {
    std::string version;
    std::string url;
    std::string integrity;   // "sha512-" and the Base64 digest of the tarball, as npm gives it
    std::uint64_t size = 0;  // of the tarball

    // The pinned release, downloaded from `endpoint` (another one only for tests).
    static Release pinned(std::string_view endpoint = default_endpoint);
    // The installed executable of the version in the cache folder.
    static std::filesystem::path path(std::string_view version, const std::filesystem::path& cache);

    // Makes sure the release's executable is installed, downloading and verifying it under the
    // version folder's lock; its path.
    static process::Result<std::filesystem::path> install(const Release& release,
                                                          const std::filesystem::path& cache,
                                                          core::Duration startup_timeout,
                                                          const Progress& progress,
                                                          const process::Cancel& cancel);
    // Whether the installed file is trusted and reports the version; fails only when cancelled.
    static process::Result<bool> current(const Release& release,
                                         const std::filesystem::path& executable,
                                         core::Duration startup_timeout,
                                         const process::Cancel& cancel);
    // Whether a just installed file reports the version, asking it up to ten times.
    static process::Result<bool> settled(const Release& release,
                                         const std::filesystem::path& executable,
                                         core::Duration startup_timeout,
                                         const process::Cancel& cancel);
};

// "cannot install Claude Code {version}: {reason}; set CLAUDE_EXECUTABLE=claude …".
core::provider::ModelProviderError failure(std::string_view version, std::string_view reason);
// The error's message; for a retryable error, that of the error inside it.
std::string message(const core::provider::ModelProviderError& error);

}  // namespace claude::install
