#include <filesystem>

#include <fmt/format.h>

#include "bin/doctor/groups.hpp"
#include "extensions/browser/src/discovery.hpp"

namespace korvel::doctor::browser {

namespace discovery = ::browser::discovery;

Findings findings() {
    constexpr std::string_view variable = "BROWSER_EXECUTABLE";
    auto found = discovery::locate();
    if (const auto* configured = std::get_if<discovery::Configured>(&found)) {
        std::error_code error;
        if (std::filesystem::is_regular_file(configured->path, error))
            return {Finding::ok(fmt::format("The browser tools use {} from {}",
                                            configured->path.string(), variable))};
        return {Finding::warning(
            fmt::format("{} names {}, which does not exist", variable, configured->path.string()),
            fmt::format("Set {} to the path of Chrome, Edge, Chromium, or Brave", variable))};
    }
    if (const auto* on_machine = std::get_if<discovery::Found>(&found))
        return {Finding::ok(fmt::format("The browser tools use {}", on_machine->path.string()))};
    if (std::holds_alternative<discovery::Disabled>(found))
        return {Finding::ok(fmt::format("The browser tools are off, since {} is empty", variable))};
    return {Finding::warning(
        "No Chrome, Edge, Chromium, or Brave is installed, so the browser tools are off",
        fmt::format("Install one, or set {} to the path of one", variable))};
}

}  // namespace korvel::doctor::browser
