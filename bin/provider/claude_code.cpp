/*
 * Builds the Claude provider for one account folder and runs its login or logout, showing an
 * installation's progress on standard error. Both create and authenticate pass a Download as the
 * progress callback and finish it before they look at the result, so an error text does not land
 * behind a half-drawn line. A process-wide flag silences the progress and is read again at each
 * report.
 */
#include "bin/provider/claude_code.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>

#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "providers/claude/src/claude.hpp"

namespace korvel::provider::claude_code {

namespace {

// Atomic, so one thread may set it while a download reports from another.
std::atomic<bool> quiet_flag{false};

// Carriage return and the ANSI sequence that clears the line, so each new text replaces the last
// in place.
constexpr std::string_view erase_line = "\r\x1b[2K";
constexpr std::array<std::string_view, 10> frames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::uint64_t megabyte = 1048576;

}  // namespace

void quiet() {
    quiet_flag = true;
}

bool is_quiet() {
    return quiet_flag;
}

void write(std::string_view text) {
    // One fwrite holds the stream's own lock, so the text is never split by another writer.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Download::Download()
    : output_{platform::terminal::is_terminal(platform::terminal::Stream::Error),
              [](std::string_view text) { claude_code::write(text); }} {}

void Download::report(std::uint64_t received, std::uint64_t total) {
    // Once the closing line is written, `done_` keeps repeated final reports from printing it
    // again.
    if (is_quiet() || done_) return;
    // Rounded up to whole megabytes: 2097153 bytes give 2 + 1 = 3, and a single byte shows as 1.
    auto total_mb = total / megabyte + (total % megabyte != 0 ? 1 : 0);
    if (!started_) {
        // Without a console one plain line is written at the first report, and `started_` keeps it
        // from coming again.
        if (!output_.console)
            output_.write(fmt::format("Downloading Claude Code {} ({} MB)\n", version, total_mb));
        started_ = std::chrono::steady_clock::now();
    }
    if (!output_.console) return;
    // This test also guards the division: with a total of 0 it is false and the download counts as
    // finished.
    if (received < total) {
        // The 128-bit product cannot overflow. The result is rounded down and stays below 100,
        // because `received` is less than `total` here.
        auto percent =
            static_cast<std::uint64_t>(static_cast<unsigned __int128>(received) * 100 / total);
        // Redraws only when the whole percent changes, however often the callback runs.
        if (percent_ == percent) return;
        percent_ = percent;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - *started_);
        // The frame follows the time since the first report, 80 ms each: after 250 ms it is 250 /
        // 80 = 3, and after 800 ms the cycle begins again.
        auto frame = frames[static_cast<std::size_t>(elapsed.count() / 80) % frames.size()];
        output_.write(fmt::format("{}{} Downloading Claude Code {} · {}% of {} MB", erase_line,
                                  frame, version, percent, total_mb));
    } else {
        done_ = true;
        output_.write(fmt::format("{}✔ Downloaded Claude Code {}\n", erase_line, version));
    }
}

void Download::finish() {
    // Only a console line still in progress is erased; a finished one ends in a newline and stays.
    if (output_.console && started_ && !done_) output_.write(erase_line);
}

Created create(const Folder& folder) {
    auto made = claude::Claude::from_env();
    if (!made) return std::unexpected(made.error());
    auto provider = std::make_unique<claude::Claude>(std::move(*made).with_config_dir(folder));
    Download download;
    auto installed = provider->install(
        [&](std::uint64_t got, std::uint64_t total) { download.report(got, total); });
    download.finish();
    if (!installed) return std::unexpected(installed.error());
    return provider;
}

std::expected<void, ProviderError> authenticate(bool logout, const Folder& folder) {
    auto made = claude::Claude::from_env();
    if (!made) return std::unexpected(made.error());
    auto provider = std::move(*made).with_config_dir(folder);
    std::string_view action = logout ? "logout" : "login";
    platform::process::Command command;
    if (logout) {
        command = provider.logout_command();
    } else {
        // Only the login path reports progress; the logout command is available without that step.
        Download download;
        auto prepared = provider.login_command(
            [&](std::uint64_t got, std::uint64_t total) { download.report(got, total); });
        download.finish();
        if (!prepared) return std::unexpected(prepared.error());
        command = std::move(*prepared);
    }
    // Its login talks to the user on the terminal, so it runs in the foreground with us.
    auto status = platform::process::run_attached(command);
    // Two failures are told apart: a command that could not be run, named by its program path, and
    // one that ran but exited unsuccessfully.
    if (!status)
        return std::unexpected(ProviderError::Config{fmt::format("cannot run `{} auth {}`: {}",
                                                                 command.program.string(), action,
                                                                 status.error().message())});
    if (!status->success())
        return std::unexpected(ProviderError::Config{fmt::format(
            "`claude auth {}` exited with {}", action, platform::process::describe(*status))});
    return {};
}

}  // namespace korvel::provider::claude_code
