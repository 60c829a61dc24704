#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "core/duration.hpp"
#include "platform/process.hpp"
#include "providers/claude/src/install/release.hpp"
#include "providers/claude/src/process/process.hpp"

// Which Claude Code executable runs, how long its short runs may take, and the two questions
// answered by running it once: its version and whether it is logged in.
namespace claude::config {

// The executable named by CLAUDE_EXECUTABLE.
struct Configured {};
// The pinned release, installed into the cache folder.
struct Pinned {
    install::Release release;
    std::filesystem::path cache;
};
using Source = std::variant<Configured, Pinned>;

struct Config {
    std::filesystem::path executable;
    Source source;
    std::optional<std::filesystem::path> config_dir;  // set as CLAUDE_CONFIG_DIR on children
    core::Duration startup_timeout{30, 0};
    core::Duration read_timeout{600, 0};
    process::Clock clock = process::system_clock();

    // From CLAUDE_EXECUTABLE (the pinned release when it is not set) and the time-out variables.
    static process::Result<Config> from_env();
    // For the value of CLAUDE_EXECUTABLE.
    static process::Result<Config> configured(std::string_view value);
    static Config pinned(install::Release release, std::filesystem::path cache);

    // A command for the program with the configuration directory, and nothing else.
    platform::process::Command command_of(std::filesystem::path program) const;
    platform::process::Command command() const { return command_of(executable); }
    void select_account(platform::process::Command& command) const;
    // The program of `auth` commands: for the pinned release the installed file once it exists,
    // else the bare name "claude".
    std::filesystem::path authentication_executable() const;

    // Installs the pinned release, or checks the configured executable's version.
    process::Result<void> check_version(const install::Progress& progress,
                                        const process::Cancel& cancel) const;
    process::Result<bool> authenticated() const;
};

// A time-out in milliseconds from the variable, or `fallback` when it is not set.
process::Result<core::Duration> timeout(std::string_view variable, core::Duration fallback);

// Whether a reported version is one this program works with: 2.1.280 or newer in the 2.x series.
bool supported(std::string_view version);

}  // namespace claude::config
