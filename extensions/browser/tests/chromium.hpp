#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "platform/process.hpp"

// A headless chromium started as the launch starts it, with a fresh profile.
namespace browser::testing {

class Chromium {
  public:
    // Why it cannot start, or the running browser with the ends of its DevTools pipe.
    static std::expected<Chromium, std::string> start() {
        auto program = discovery::on_path("chromium");
        if (!program)
            return std::unexpected("chromium is not installed (scripts/install-deps installs it)");
        Chromium browser(*program);
        auto child = ::browser::browser::start(*program, browser.profile_, true,
                                               platform::process::Stdio::Null);
        if (!child) return std::unexpected("cannot start chromium: " + child.error().message());
        browser.commands_.emplace(std::move(child->extra[0]));
        browser.messages_.emplace(std::move(child->extra[1]));
        browser.child_.emplace(std::move(*child));
        return browser;
    }

    // The major version that `chromium --version` reports.
    static std::optional<std::string> major_version() {
        auto program = discovery::on_path("chromium");
        if (!program) return std::nullopt;
        auto child = platform::process::Child::spawn({.program = *program,
                                                      .arguments = {"--version"},
                                                      .input = platform::process::Stdio::Null,
                                                      .output = platform::process::Stdio::Pipe,
                                                      .error = platform::process::Stdio::Null});
        if (!child) return std::nullopt;
        std::string text, buffer(4096, '\0');
        while (auto n = child->output->read(std::span(buffer))) {
            if (*n == 0) break;
            text.append(buffer, 0, *n);
        }
        (void)child->wait();
        // "Chromium 156.0.8078.159 built on Debian GNU/Linux 12 (bookworm)"
        std::istringstream words(text);
        std::string name, version;
        words >> name >> version;
        auto dot = version.find('.');
        if (dot == std::string::npos || dot == 0) return std::nullopt;
        return version.substr(0, dot);
    }

    Chromium(Chromium&& other) noexcept
        : program_(std::move(other.program_)),
          profile_(std::exchange(other.profile_, {})),
          child_(std::exchange(other.child_, std::nullopt)),
          commands_(std::exchange(other.commands_, std::nullopt)),
          messages_(std::exchange(other.messages_, std::nullopt)) {}
    ~Chromium() {
        child_.reset();  // kills the whole group, renderers included, before the profile goes
        std::error_code ignored;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    // The ends of the DevTools pipe: for commands, for messages. Taken once.
    platform::process::Pipe take_commands() {
        return std::move(*std::exchange(commands_, std::nullopt));
    }
    platform::process::Pipe take_messages() {
        return std::move(*std::exchange(messages_, std::nullopt));
    }
    const std::filesystem::path& profile() const { return profile_; }
    void kill() { child_->kill(); }

  private:
    explicit Chromium(std::filesystem::path program)
        : program_(std::move(program)),
          profile_(std::filesystem::temp_directory_path() /
                   ("korvel-chromium-" + std::to_string(std::random_device{}()) +
                    std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(profile_);
    }

    std::filesystem::path program_;
    std::filesystem::path profile_;
    std::optional<platform::process::Child> child_;
    std::optional<platform::process::Pipe> commands_;
    std::optional<platform::process::Pipe> messages_;
};

}  // namespace browser::testing
