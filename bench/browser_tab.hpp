#pragma once

// The set-up the browser benchmarks share: chromium from PATH, a handle on a fresh profile root
// under the temp folder, its browser started and one blank tab made current. Each step prints its
// error to stderr and gives nothing, for the benchmark to return 1.

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/src/tools/context.hpp"

namespace bench {

// Chromium found on PATH, or nothing once the lack is told.
inline std::optional<std::filesystem::path> chromium() {
    auto program = browser::discovery::on_path("chromium");
    if (!program) fmt::print(stderr, "chromium is not installed\n");
    return program;
}

// A started browser with one current tab; closes the browser and removes its profiles when done.
struct BrowserTab {
    BrowserTab(const BrowserTab&) = delete;
    BrowserTab& operator=(const BrowserTab&) = delete;
    ~BrowserTab() {
        running.reset();
        handle.close();
        std::filesystem::remove_all(profiles);
    }

    // `name` tells the profile root apart: korvel-NAME-bench-TIME.
    static std::unique_ptr<BrowserTab> open(std::string_view name) {
        using Clock = std::chrono::steady_clock;
        auto program = chromium();
        if (!program) return nullptr;
        std::unique_ptr<BrowserTab> made(new BrowserTab(
            std::filesystem::temp_directory_path() /
            fmt::format("korvel-{}-bench-{}", name, Clock::now().time_since_epoch().count())));
        made->handle = browser::Browsers::with_options({.executable = *program,
                                                        .profile_root = made->profiles,
                                                        .startup = std::chrono::seconds(60)});
        auto started = made->handle.shared()->browser(made->control);
        if (!started) {
            fmt::print(stderr, "{}\n", started.error());
            return nullptr;
        }
        made->running = started->running;
        auto tab = made->running->open_tab(Clock::now() + std::chrono::seconds(30), made->control);
        if (!tab) {
            fmt::print(stderr, "{}\n", tab.error());
            return nullptr;
        }
        made->number = *tab;
        browser::tools::make_current(*made->running, made->number);
        return made;
    }

    // The tab claimed for direct calls, or nothing once the error is told.
    std::optional<browser::page::Page> page() {
        auto page = browser::page::Page::acquire(running, number, control);
        if (!page) {
            fmt::print(stderr, "{}\n", page.error());
            return std::nullopt;
        }
        return std::move(*page);
    }

    // Runs `script` in the tab; the `result` of its reply, or nothing once the error is told.
    std::optional<nlohmann::json> evaluate(std::string_view script) {
        auto claimed = page();
        if (!claimed) return std::nullopt;
        auto made = claimed->call("Runtime.evaluate",
                                  {{"expression", std::string(script)}, {"returnByValue", true}});
        if (!made) {
            fmt::print(stderr, "{}\n", made.error());
            return std::nullopt;
        }
        return (*made)["result"];
    }

    std::filesystem::path profiles;
    browser::Browsers handle;
    browser::browser::Control control;
    std::shared_ptr<browser::browser::Running> running;
    std::uint32_t number = 0;

  private:
    explicit BrowserTab(std::filesystem::path root) : profiles(std::move(root)) {}
};

}  // namespace bench
