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

// A headless chromium started with the browser's own command line and a fresh profile.
namespace browser::testing {

class Chromium {
  public:
    // Why it cannot start, or the running browser with its DevTools endpoint.
    static std::expected<Chromium, std::string> start() {
        auto program = discovery::on_path("chromium");
        if (!program)
            return std::unexpected("chromium is not installed (scripts/install-deps installs it)");
        Chromium browser(*program);
        auto arguments = ::browser::browser::command_line(browser.profile_, true);
        auto child = platform::process::Child::spawn({.program = *program,
                                                      .arguments = arguments,
                                                      .input = platform::process::Stdio::Null,
                                                      .output = platform::process::Stdio::Null,
                                                      .error = platform::process::Stdio::Null});
        if (!child) return std::unexpected("cannot start chromium: " + child.error().message());
        browser.child_.emplace(std::move(*child));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(browser.profile_ / "DevToolsActivePort");
            std::string port, path;
            if (std::getline(file, port) && std::getline(file, path) && path.starts_with("/")) {
                browser.endpoint_ = "ws://127.0.0.1:" + port + path;
                return browser;
            }
            if (browser.child_->exited(std::chrono::steady_clock::now()).value_or(true))
                return std::unexpected("chromium exited before it announced its port");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::unexpected("chromium did not announce its port within 60 s");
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
          endpoint_(std::move(other.endpoint_)) {}
    ~Chromium() {
        child_.reset();  // kills the whole group, renderers included, before the profile goes
        std::error_code ignored;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    const std::string& endpoint() const { return endpoint_; }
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
    std::string endpoint_;
};

}  // namespace browser::testing
