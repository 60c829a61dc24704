#include "extensions/browser/src/browsers.hpp"

#include <variant>

#include "core/variant.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/tools/act.hpp"
#include "extensions/browser/src/tools/eval.hpp"
#include "extensions/browser/src/tools/logs.hpp"
#include "extensions/browser/src/tools/navigate.hpp"
#include "extensions/browser/src/tools/screenshot.hpp"
#include "extensions/browser/src/tools/snapshot.hpp"
#include "extensions/browser/src/tools/tabs.hpp"

namespace browser {

namespace {

template <class T>
core::extension::ExtensionType tool(const Browsers& browsers) {
    return std::shared_ptr<core::extension::tool::Tool>(std::make_shared<T>(browsers));
}

}  // namespace

const std::string_view instructions =
    "Use the `browser_*` tools for pages that need JavaScript, interaction, or a login, such as "
    "testing a local server, and `web_fetch` for static pages and APIs. Open pages with "
    "`browser_navigate`, read them with `browser_snapshot`, and act on the refs of its outline, "
    "such as `e12`, with `browser_act`, batching steps in one call; refs expire when the page "
    "navigates. Take `browser_screenshot` only when visuals matter, check `browser_logs` for "
    "console errors and failed requests, and use `browser_eval` only when no other tool can. "
    "Tasks that use the browser open their own tab with `tab: \"new\"`.";

Browsers Browsers::create() {
    auto found = discovery::locate();
    std::optional<std::filesystem::path> executable;
    if (auto* configured = std::get_if<discovery::Configured>(&found))
        executable = configured->path;
    if (auto* located = std::get_if<discovery::Found>(&found)) executable = located->path;
    if (!executable) return Browsers();
    return with_options({.executable = std::move(*executable), .headless = discovery::headless()});
}

Browsers Browsers::with_options(browser::Options options) {
    return Browsers(browser::Shared::create(std::move(options)));
}

Browsers Browsers::headless(bool headless) const {
    if (!shared_) return {};
    auto options = shared_->options();
    options.headless = headless;
    return with_options(std::move(options));
}

Browsers Browsers::with_timing(std::chrono::milliseconds startup,
                               std::chrono::milliseconds load_wait,
                               std::chrono::nanoseconds quiet) const {
    if (!shared_) return {};
    auto options = shared_->options();
    options.startup = startup;
    options.load_wait = load_wait;
    options.quiet = quiet;
    return with_options(std::move(options));
}

bool Browsers::close() const {
    return shared_ && shared_->quit();
}

core::extension::Extension Browsers::extension() const {
    core::extension::Extension extension{
        "browser",
        "Browser tools, which drive the Chrome, Edge, Chromium, or Brave of the system.",
        {}};
    if (!shared_) return extension;
    auto& items = extension.items;
    items.push_back(core::extension::ExtensionType::Instructions{std::string(instructions)});
    items.push_back(tool<tools::navigate::Navigate>(*this));
    items.push_back(tool<tools::snapshot::Snapshot>(*this));
    items.push_back(tool<tools::act::Act>(*this));
    items.push_back(tool<tools::screenshot::Screenshot>(*this));
    items.push_back(tool<tools::eval::Eval>(*this));
    items.push_back(tool<tools::tabs::Tabs>(*this));
    items.push_back(tool<tools::logs::Logs>(*this));
    return extension;
}

}  // namespace browser
