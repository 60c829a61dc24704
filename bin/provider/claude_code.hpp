#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "bin/provider/registry.hpp"

namespace korvel::provider::claude_code {

// The Claude Code release that the provider installs.
inline constexpr std::string_view version = "2.1.325";

// Once set, downloads write no progress.
void quiet();
bool is_quiet();

// Writes the text to standard error under its lock and flushes; errors are ignored.
void write(std::string_view text);

// The progress line of one installation on standard error.
class Download {
  public:
    struct Output {
        bool console = false;
        std::function<void(std::string_view)> write;
    };

    // Writes to standard error.
    Download();
    explicit Download(Output output) : output_(std::move(output)) {}

    // Called as the download proceeds.
    void report(std::uint64_t received, std::uint64_t total);

    // To be called when the installation ends, before its result is shown: erases a progress
    // line that was started and not finished.
    void finish();

  private:
    Output output_;
    std::optional<std::chrono::steady_clock::time_point> started_;
    bool done_ = false;
    std::optional<std::uint64_t> percent_;
};

// The provider for an account's folder (none for the default account).
Created create(const Folder& folder);

// Runs Claude Code's own login, or logout, for an account's folder.
std::expected<void, ProviderError> authenticate(bool logout, const Folder& folder);

}  // namespace korvel::provider::claude_code
