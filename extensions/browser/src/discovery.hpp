#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

// Which Chromium-family browser the browser tools start, and whether it shows a window.
namespace browser::discovery {

// `BROWSER_EXECUTABLE` names it (whether the file exists is not tested).
struct Configured {
    std::filesystem::path path;
};
// An existing file found on `PATH`.
struct Found {
    std::filesystem::path path;
};
// `BROWSER_EXECUTABLE` is set to the empty string: the browser tools are off.
struct Disabled {};
// Nothing is configured and nothing was found.
struct Missing {};

using Discovery = std::variant<Configured, Found, Disabled, Missing>;

// The program names looked for on `PATH`, in order.
inline constexpr std::array<std::string_view, 10> names = {"google-chrome-stable",
                                                           "google-chrome",
                                                           "chromium",
                                                           "chromium-browser",
                                                           "microsoft-edge-stable",
                                                           "microsoft-edge",
                                                           "brave-browser",
                                                           "chrome",
                                                           "msedge",
                                                           "brave"};

Discovery locate();

// Whether the browser runs without a window: unless `BROWSER_HEADLESS` is "0", "no", "off" or
// "false" (blanks around it and letter case aside).
bool headless();

// The first existing regular file for the bare name along `PATH`, skipping empty entries.
std::optional<std::filesystem::path> on_path(std::string_view name);

// The directory joined with the name plus ".exe", then with the name as it is.
std::array<std::filesystem::path, 2> candidates(const std::filesystem::path& directory,
                                                std::string_view name);

}  // namespace browser::discovery
